// Debian's Chromium driven by Puppeteer over the DevTools protocol, with a
// profile of its own that is new and empty at the start and removed at the
// end.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

import { drivenBrowser } from './driven.mjs';

export const CHROMIUM = process.env.CHROMIUM_BIN || '/usr/bin/chromium';

// What the browser needs to run here, beside Puppeteer's own switches:
// without its sandbox when run as root (the sandbox refuses to start as
// root otherwise), and with nothing of its own reaching out to the network,
// which this machine's closed network would refuse.
function flags({ publicHost }) {
  return [
    ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    // The browser's own testing switch: pages from this host and port count
    // as a public web site, so the local-network gate applies to them.
    ...(publicHost ? [`--ip-address-space-overrides=${publicHost}=public`] : []),
  ];
}

export async function launchChromium({ publicHost } = {}) {
  const profile = await mkdtemp(join(tmpdir(), 'vintrale-chromium-'));
  let browser;
  try {
    browser = await puppeteer.launch({
      executablePath: CHROMIUM,
      headless: true,
      userDataDir: profile,
      args: flags({ publicHost }),
      // Puppeteer turns the pop-up blocker off; pages meet it as shipped.
      ignoreDefaultArgs: ['--disable-popup-blocking'],
      timeout: 60000,
    });
  } catch (error) {
    await rm(profile, { recursive: true, force: true });
    throw error;
  }
  return drivenBrowser('Chromium', browser.defaultBrowserContext(), async () => {
    await browser.close();
    await rm(profile, { recursive: true, force: true });
  });
}
