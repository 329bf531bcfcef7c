// A browser as the cases drive it, whichever engine runs underneath: both
// are driven by Puppeteer (Chromium over the DevTools protocol, Firefox over
// WebDriver BiDi), so a page, a frame and a permission are handled here once.
// chromium.mjs and firefox.mjs only start their browser.
import { waitUntil } from './wait.mjs';

// How long one step of a case (a load, a click, an answer) may take.
const STEP_MS = 10000;

// The permissions a person gives when they allow a public page's access to
// their own machine: both engines ask for loopback and for the local network
// apart.
const LOCAL_NETWORK = ['loopback-network', 'local-network'];

// The page as the cases drive it.
class DrivenPage {
  #page;

  constructor(page) {
    this.#page = page;
  }

  // The page itself, or the frame of the element `frameSelector` (hidden or
  // not). Over BiDi a frame's name stays empty, so a frame is found by its
  // element.
  async #frame(frameSelector) {
    if (!frameSelector) return this.#page.mainFrame();
    const frame = await (await this.#page.waitForSelector(frameSelector)).contentFrame();
    if (!frame) throw new Error(`${frameSelector} holds no frame`);
    return frame;
  }

  // Loads `url` and waits for its load event, or with `until` set to
  // 'domcontentloaded', only until its document is parsed.
  goto(url, { until = 'load' } = {}) {
    return this.#page.goto(url, { waitUntil: until });
  }

  click(selector) {
    return this.#page.click(selector);
  }

  evaluate(fn, arg) {
    return this.#page.evaluate(fn, arg);
  }

  url() {
    return this.#page.url();
  }

  // The next request to `url` that the receiver answers: what the browser
  // sent and the status it got, whether the page may read it or not.
  async exchange(url) {
    const response = await this.#page.waitForResponse((r) => r.url() === url);
    const request = response.request();
    return {
      contentType: request.headers()['content-type'],
      body: await request.fetchPostData(),
      status: response.status(),
    };
  }

  // Waits until the page, or the frame in `frameSelector`, has loaded `url`.
  async waitForURL(url, frameSelector) {
    const frame = await this.#frame(frameSelector);
    await waitUntil(
      async () => frame.url() === url && (await frame.evaluate(() => document.readyState).catch(() => '')) === 'complete',
      STEP_MS,
      `${url} to load`,
    );
  }

  async text(frameSelector) {
    return (await this.#frame(frameSelector)).evaluate(() => document.body.textContent);
  }

  // The state of each local-network permission as a page sees it.
  localNetworkStates() {
    return this.#page.evaluate(
      (names) => Promise.all(names.map((name) => navigator.permissions.query({ name }).then((s) => s.state, () => 'unknown'))),
      LOCAL_NETWORK,
    );
  }

  screenshot(path) {
    return this.#page.screenshot({ path });
  }

  close() {
    return this.#page.close();
  }
}

// The browser of `context` (a Puppeteer browser context), named `name`;
// `close` ends the browser and removes what it left.
export function drivenBrowser(name, context, close) {
  async function newPage() {
    const page = await context.newPage();
    page.setDefaultTimeout(STEP_MS);
    return new DrivenPage(page);
  }

  return {
    name,
    newPage,

    // What a person does when they allow the prompt for the origin of
    // `pageURL`, a page of that origin. Returns only once that page sees
    // the permissions granted (within STEP_MS), so that no case that
    // follows meets the answer from before the grant.
    async grantLocalNetwork(pageURL) {
      const { origin } = new URL(pageURL);
      for (const permission of LOCAL_NETWORK) {
        await context.setPermission(origin, { permission: { name: permission }, state: 'granted' });
      }
      const page = await newPage();
      try {
        await page.goto(pageURL);
        let states = [];
        await waitUntil(
          async () => (states = await page.localNetworkStates()).every((state) => state === 'granted'),
          STEP_MS,
          () => `${LOCAL_NETWORK.join(' and ')} to show as granted to ${origin} (last seen: ${states.join(', ')})`,
        );
      } finally {
        await page.close();
      }
    },

    close,
  };
}
