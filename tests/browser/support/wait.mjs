import { setTimeout as sleep } from 'node:timers/promises';

// Polls `condition` every 10 ms until it holds; throws once `timeoutMs`
// have passed without it. `what` names what was awaited, as text or as a
// function that tells it at the time of the failure.
export async function waitUntil(condition, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  while (!(await condition())) {
    if (Date.now() > deadline) {
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${typeof what === 'function' ? what() : what}`);
    }
    await sleep(10);
  }
}
