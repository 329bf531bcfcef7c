// The browsers every case runs in. VINTRALE_BROWSERS=chromium (or firefox)
// keeps one of them, for a quicker look at one engine.
import { launchChromium } from './chromium.mjs';
import { launchFirefox } from './firefox.mjs';

const ALL = [
  { id: 'chromium', name: 'Chromium', launch: launchChromium },
  { id: 'firefox', name: 'Firefox', launch: launchFirefox },
];

const chosen = (process.env.VINTRALE_BROWSERS || '').split(',').filter(Boolean);
for (const id of chosen) {
  if (!ALL.some((engine) => engine.id === id)) throw new Error(`VINTRALE_BROWSERS: no browser named ${id}`);
}

export const ENGINES = chosen.length ? ALL.filter((engine) => chosen.includes(engine.id)) : ALL;
