// The page's clock matched to CLOCK_MONOTONIC, which Node's hrtime and the benchmarks'
// steady_clock both read, so that a time the page notes can be set against one a benchmark noted.

const CLOCK_SAMPLES = 50;

// The offset from the page's performance.now() (ms) to CLOCK_MONOTONIC (ns), from the
// quickest of many round trips, and that round trip's length in ms.
export async function matchClocks(page) {
  let best = {rtt: Infinity, offset: 0n};
  for (let i = 0; i < CLOCK_SAMPLES; ++i) {
    const before = process.hrtime.bigint();
    const pageMs = await page.evaluate(() => performance.now());
    const after = process.hrtime.bigint();
    if (after - before < best.rtt) {
      best = {rtt: after - before,
              offset: (before + after) / 2n - BigInt(Math.round(pageMs * 1e6))};
    }
  }
  return {offset: best.offset, rttMs: Number(best.rtt) / 1e6};
}

// A time of the page's clock in CLOCK_MONOTONIC nanoseconds.
export function monotonicNs(clocks, pageMs) {
  return clocks.offset + BigInt(Math.round(pageMs * 1e6));
}
