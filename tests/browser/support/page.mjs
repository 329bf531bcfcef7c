// The page as the cases drive it, in either browser: what both drivers do
// alike is here; each browser's file (chromium.mjs, firefox.mjs) adds how
// its driver finds a frame, matches an answer and waits for a load.
export class DriverPage {
  // The driver's own page object.
  page;

  constructor(page) {
    this.page = page;
  }

  // Loads `url` and waits for its load event, or with `until` set to
  // 'domcontentloaded', only until its document is parsed.
  goto(url, { until = 'load' } = {}) {
    return this.page.goto(url, { waitUntil: until });
  }

  click(selector) {
    return this.page.click(selector);
  }

  evaluate(fn, arg) {
    return this.page.evaluate(fn, arg);
  }

  url() {
    return this.page.url();
  }

  screenshot(path) {
    return this.page.screenshot({ path });
  }

  close() {
    return this.page.close();
  }
}
