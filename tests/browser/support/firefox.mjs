// Debian's Firefox ESR driven by Puppeteer over WebDriver BiDi, with a
// profile of its own that is new at the start and removed at the end.
//
// The browser is started here rather than by Puppeteer's launcher: the
// launcher and Firefox's remote agent both set preferences of their own for
// automation, and several of those change what a page meets (the pop-up
// blocker, script time limits, cookie and tracking rules, the file-URI
// origin rule, the notification delay, the focus rules, Safe Browsing).
// Here the profile holds only what keeps the browser from reaching out to
// the network and from showing first-run pages, so a page meets the browser
// as shipped.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import puppeteer from 'puppeteer-core';

import { drivenBrowser } from './driven.mjs';

export const FIREFOX = process.env.FIREFOX_BIN || '/usr/bin/firefox-esr';

// Nothing of the browser's own reaches out: updates, telemetry, remote
// settings, Safe Browsing's list downloads (the lists it has stay in use),
// captive-portal and connectivity checks, push, geolocation by network,
// suggestions, add-on and plugin updates.
const QUIET = {
  'app.normandy.api_url': '',
  'app.normandy.enabled': false,
  'app.update.disabledForTesting': true,
  'app.update.auto': false,
  'browser.discovery.enabled': false,
  'browser.newtabpage.enabled': false,
  'browser.newtabpage.activity-stream.feeds.system.topstories': false,
  'browser.newtabpage.activity-stream.feeds.topsites': false,
  'browser.newtabpage.activity-stream.showSponsoredTopSites': false,
  'browser.newtabpage.activity-stream.testing.shouldInitializeFeeds': false,
  'browser.ping-centre.telemetry': false,
  'browser.region.network.url': '',
  'browser.region.update.enabled': false,
  'browser.safebrowsing.provider.google.updateURL': '',
  'browser.safebrowsing.provider.google.gethashURL': '',
  'browser.safebrowsing.provider.google4.updateURL': '',
  'browser.safebrowsing.provider.google4.gethashURL': '',
  'browser.safebrowsing.provider.google5.updateURL': '',
  'browser.safebrowsing.provider.google5.gethashURL': '',
  'browser.safebrowsing.provider.mozilla.updateURL': '',
  'browser.safebrowsing.provider.mozilla.gethashURL': '',
  'browser.search.update': false,
  'browser.topsites.contile.enabled': false,
  'browser.urlbar.merino.endpointURL': '',
  'browser.urlbar.merino.ohttpConfigURL': '',
  'browser.urlbar.merino.ohttpRelayURL': '',
  'browser.urlbar.suggest.searches': false,
  'browser.ml.enable': false,
  'browser.translations.enable': false,
  'captivedetect.canonicalURL': '',
  'datareporting.healthreport.uploadEnabled': false,
  'datareporting.policy.dataSubmissionEnabled': false,
  'datareporting.usage.uploadEnabled': false,
  'dom.push.connection.enabled': false,
  'extensions.getAddons.cache.enabled': false,
  'extensions.getAddons.discovery.api_url': 'data:, ',
  'extensions.systemAddon.update.enabled': false,
  'extensions.update.enabled': false,
  'geo.provider.network.url': '',
  'media.gmp-manager.updateEnabled': false,
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'network.dns.disablePrefetch': true,
  'network.http.speculative-parallel-limit': 0,
  'network.predictor.enabled': false,
  'network.prefetch-next': false,
  'network.sntp.pools': '',
  'places.semanticHistory.featureGate': false,
  'security.certerrors.mitm.priming.enabled': false,
  'security.remote_settings.intermediates.enabled': false,
  // Release builds take another server only when non-local connections
  // are off (below), and skip remote settings for this one.
  'services.settings.server': 'data:,#remote-settings-dummy/v1',
  'toolkit.telemetry.enabled': false,
  'toolkit.telemetry.server': '',
};

// No first-run, welcome or crash-restore pages, no questions at start or
// quit; and the remote agent leaves every other preference as shipped.
const UNATTENDED = {
  'browser.aboutwelcome.enabled': false,
  'browser.sessionstore.resume_from_crash': false,
  'browser.shell.checkDefaultBrowser': false,
  'browser.startup.homepage_override.mstone': 'ignore',
  'browser.startup.page': 0,
  'browser.tabs.warnOnClose': false,
  'browser.warnOnQuit': false,
  'datareporting.policy.dataSubmissionPolicyBypassNotification': true,
  'startup.homepage_welcome_url': 'about:blank',
  'startup.homepage_welcome_url.additional': '',
  'termsofuse.bypassNotification': true,
  'toolkit.startup.max_resumed_crashes': -1,
  'remote.prefs.recommended': false,
  // Lets the remote agent set a permission as a person's answer to a prompt
  // would; pages have no access to it.
  'dom.permissions.testing.enabled': true,
};

function userJS(prefs) {
  return Object.entries(prefs)
    .map(([name, value]) => `user_pref(${JSON.stringify(name)}, ${JSON.stringify(value)});\n`)
    .join('');
}

// Starts Firefox and returns the address of its WebDriver BiDi server.
async function start(profile) {
  const child = spawn(FIREFOX, ['--headless', '--no-remote', '--profile', profile, '--remote-debugging-port=0', 'about:blank'], {
    stdio: ['ignore', 'ignore', 'pipe'],
    // The browser's own switch for tests: connections to anything but
    // this machine fail at once, whatever still tries one.
    env: { ...process.env, MOZ_CRASHREPORTER_DISABLE: '1', MOZ_DISABLE_NONLOCAL_CONNECTIONS: '1' },
  });
  let said = '';
  const endpoint = new Promise((resolve, reject) => {
    child.stderr.on('data', (chunk) => {
      said = (said + chunk).slice(-20000);
      const found = said.match(/WebDriver BiDi listening on (ws:\/\/\S+)/);
      if (found) resolve(found[1]);
    });
    child.once('error', reject);
    child.once('exit', (code, signal) => reject(new Error(`firefox ended (${code ?? signal}) before listening:\n${said}`)));
  });
  const timer = sleep(60000, null, { ref: false }).then(() => {
    throw new Error(`firefox not listening after 60 s:\n${said}`);
  });
  try {
    return { child, endpoint: await Promise.race([endpoint, timer]) };
  } catch (error) {
    child.kill('SIGKILL');
    throw error;
  }
}

// Ends the browser it started: asks it to quit, and kills it by its pid if
// it has not gone within a few seconds.
async function stop(child, browser) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = once(child, 'exit');
  await Promise.race([browser?.close().catch(() => {}), sleep(5000)]);
  if (await Promise.race([ended.then(() => true), sleep(5000, false)])) return;
  child.kill('SIGKILL');
  await ended;
}

export async function launchFirefox({ publicHost } = {}) {
  const profile = await mkdtemp(join(tmpdir(), 'vintrale-firefox-'));
  const prefs = { ...QUIET, ...UNATTENDED };
  // The browser's own testing switch: pages from this host and port count as
  // a public web site, so the local-network gate applies to them.
  if (publicHost) prefs['network.lna.address_space.public.override'] = publicHost;
  let child;
  let browser;
  try {
    await writeFile(join(profile, 'user.js'), userJS(prefs));
    let endpoint;
    ({ child, endpoint } = await start(profile));
    browser = await puppeteer.connect({ browserWSEndpoint: `${endpoint}/session`, protocol: 'webDriverBiDi' });
  } catch (error) {
    if (child) await stop(child, browser);
    await rm(profile, { recursive: true, force: true });
    throw error;
  }
  return drivenBrowser('Firefox', browser.defaultBrowserContext(), async () => {
    await stop(child, browser);
    await rm(profile, { recursive: true, force: true });
  });
}
