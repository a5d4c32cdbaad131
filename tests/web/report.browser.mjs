// The report page in a real browser: Debian's chromium, headless, driven by playwright-core.
// The test makes a lot of runs of its own (three stations, two projects, retests, runs whose
// end never came, tests with two, one or no limits), writes them into a results database,
// has `stationctl report --html` write the page, opens it with every network request
// refused, and checks what the page shows against the figures it computes here:
//   - the yields and first-pass yields in total and per station, the Pareto counts, and
//     each test's n, mean, standard deviation, min, max, Cp and Cpk in the tables;
//   - one histogram per test holding every value, its limit lines drawn where the limits
//     are; yield per hour and the Pareto bars as computed here.
// A browser that cannot start fails the test.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, delimiter } from 'node:path';
import { pathToFileURL } from 'node:url';
import assert from 'node:assert/strict';

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];

function findChromium() {
  const named = args.chromium || process.env.STATION_CHROMIUM;
  if (named) return named;
  for (const dir of (process.env.PATH || '').split(delimiter))
    for (const name of ['chromium', 'chromium-browser'])
      if (existsSync(join(dir, name))) return join(dir, name);
  throw new Error('no chromium on PATH (install Debian\'s chromium, or set STATION_CHROMIUM)');
}

// A small seeded generator, so that the lot is the same every time.
let seed = 20270101;
const random = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
const gauss = (mean, sd) => mean + sd * Math.sqrt(-2 * Math.log(1 - random())) * Math.cos(2 * Math.PI * random());

const TESTS = [
  { label: 'WY', unit: 'cd/m²', low: 450, high: null, mean: 520, sd: 40 },
  { label: 'Wx', unit: '', low: 0.28, high: 0.31, mean: 0.296, sd: 0.006 },
  { label: 'Icc', unit: 'A', low: null, high: 0.25, mean: 0.2, sd: 0.02 },
  { label: 'VCOM', unit: '', low: null, high: null, mean: 153, sd: 3 },
];
const STATIONS = ['ST-A', 'ST-B', 'ST-C'];
const T0 = Date.UTC(2027, 0, 4, 6, 0, 0);

function makeLot() {
  const runs = [];
  let t = T0;
  let n = 0;
  for (let module = 1; module <= 70; module++) {
    const attempts = module % 6 === 0 ? 2 : 1;
    for (let a = 0; a < attempts; a++) {
      t += Math.round(200000 + random() * 400000);
      const station = STATIONS[module % 3];
      const project = module % 5 === 0 ? 'KW07' : 'KW05';
      const incomplete = module % 23 === 0 && a === 0;
      const measurements = [];
      let verdict = 'pass';
      for (const [i, test] of TESTS.entries()) {
        // A retested module failed its first run on luminance.
        const v = attempts === 2 && a === 0 && i === 0 ? test.low - 20 : gauss(test.mean, test.sd);
        const ok = (test.low === null || v >= test.low) && (test.high === null || v <= test.high);
        measurements.push({ seq: i + 1, label: test.label, unit: test.unit, value: v.toExponential(6),
          number: v, low: test.low, high: test.high, verdict: ok ? 'pass' : 'fail', aborted: false,
          text: `${test.label}%${v.toExponential(6)},` });
        if (!ok) { verdict = 'fail'; break; }
        if (incomplete && i === 1) break;
      }
      runs.push({ id: `00000000-0000-4000-8000-${String(++n).padStart(12, '0')}`,
        station: { main12nc: '9322 160 10001', mainserial: station }, program: { project },
        dut_id: module % 10 === 0 ? '' : `KW-${module}`, started_ms: t,
        ended_ms: incomplete ? null : t + 9000, verdict: incomplete ? 'incomplete' : verdict,
        complete: !incomplete, count: incomplete ? null : measurements.length, measurements });
    }
  }
  return runs;
}

// The figures, computed here from the lot.
function yieldOf(runs) {
  const complete = runs.filter((r) => r.complete);
  const passed = complete.filter((r) => r.verdict === 'pass').length;
  const seen = new Set();
  let units = 0, firstPass = 0;
  for (const r of [...complete].sort((x, y) => x.started_ms - y.started_ms)) {
    if (r.dut_id && seen.has(r.dut_id)) continue;
    if (r.dut_id) seen.add(r.dut_id);
    units++;
    if (r.verdict === 'pass') firstPass++;
  }
  return { runs: complete.length, passed, incomplete: runs.length - complete.length,
    yield: passed / complete.length, fpy: firstPass / units };
}

function statsOf(runs, test) {
  const v = runs.flatMap((r) => r.measurements.filter((m) => m.label === test.label).map((m) => m.number));
  const mean = v.reduce((a, b) => a + b, 0) / v.length;
  const sd = Math.sqrt(v.reduce((a, x) => a + (x - mean) ** 2, 0) / (v.length - 1));
  let cp = null, cpk = null;
  if (test.low !== null && test.high !== null) {
    cp = (test.high - test.low) / (6 * sd);
    cpk = Math.min(test.high - mean, mean - test.low) / (3 * sd);
  } else if (test.high !== null) cpk = (test.high - mean) / (3 * sd);
  else if (test.low !== null) cpk = (mean - test.low) / (3 * sd);
  return { values: v, n: v.length, mean, sd, min: Math.min(...v), max: Math.max(...v), cp, cpk };
}

function paretoOf(runs) {
  const counts = new Map();
  for (const r of runs.filter((x) => x.complete && x.verdict === 'fail')) {
    const first = r.measurements.find((m) => m.verdict === 'fail');
    const label = first ? first.label : '(no failing test)';
    counts.set(label, (counts.get(label) || 0) + 1);
  }
  return counts;
}

// A figure as the page prints it, read back: "97.5 %" or "0.29612" or "-".
const num = (text) => (text.trim() === '-' ? null : parseFloat(text));
function near(shown, expected, tolerance, what) {
  if (expected === null) { assert.equal(shown, null, `${what}: none`); return; }
  assert.ok(shown !== null && Math.abs(shown - expected) <= tolerance,
    `${what}: shown ${shown}, computed ${expected}`);
}

async function table(page, id) {
  return page.$$eval(`#${id} tbody tr`, (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
}

const dir = mkdtempSync(join(tmpdir(), 'report-page-'));
let browser = null;

async function main() {
  const runs = makeLot();
  writeFileSync(join(dir, 'runs.json'), JSON.stringify({ runs }));
  const db = join(dir, 'results.db');
  execFileSync(args.python || 'python3', [args.dataset, db, '--stationctl', args.stationctl, '--json', join(dir, 'runs.json')]);
  const html = join(dir, 'report.html');
  execFileSync(args.stationctl, ['report', '--db', db, '--html', html], { encoding: 'utf8' });

  browser = await chromium.launch({
    executablePath: findChromium(), headless: true,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update'],
  });
  const page = await browser.newPage({ viewport: { width: 1400, height: 1000 }, deviceScaleFactor: 1 });
  const problems = [];
  const fetched = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith('file:') && url.endsWith('report.html')) return route.continue();
    fetched.push(url);
    return route.abort();
  });
  await page.goto(pathToFileURL(html).href);
  await page.waitForFunction(() => window.reportCharts && window.reportCharts.hours);

  // Yields.
  const all = yieldOf(runs);
  assert.equal(await page.textContent('#complete'), String(all.runs));
  assert.equal(await page.textContent('#incomplete-count'), String(all.incomplete));
  assert.ok(all.incomplete > 0 && all.fpy < all.yield, 'the lot has incomplete runs and retests');
  near(num(await page.textContent('#yield')), 100 * all.yield, 0.051, 'yield');
  near(num(await page.textContent('#fpy')), 100 * all.fpy, 0.051, 'first-pass yield');
  const stations = await table(page, 'by-station');
  assert.deepEqual(stations.map((r) => r[0]), [...STATIONS].sort());
  for (const r of stations) {
    const y = yieldOf(runs.filter((x) => x.station.mainserial === r[0]));
    assert.deepEqual([r[1], r[2], r[8]].map(Number), [y.runs, y.passed, y.incomplete], r[0]);
    near(num(r[4]), 100 * y.yield, 0.051, `${r[0]} yield`);
    near(num(r[7]), 100 * y.fpy, 0.051, `${r[0]} first-pass yield`);
  }

  // The Pareto, in the table and in its bars.
  const pareto = paretoOf(runs);
  const shownPareto = await table(page, 'pareto');
  assert.equal(shownPareto.length, pareto.size);
  for (const r of shownPareto) assert.equal(Number(r[1]), pareto.get(r[0]), `fails of ${r[0]}`);
  const bars = await page.evaluate(() => window.reportCharts.pareto.data[1]);
  assert.deepEqual(bars, shownPareto.map((r) => pareto.get(r[0])));
  assert.deepEqual(bars, [...bars].sort((a, b) => b - a), 'the bars fall from left to right');

  // Each test's figures.
  const tests = await table(page, 'tests');
  assert.equal(tests.length, TESTS.length);
  for (const [i, test] of TESTS.entries()) {
    const s = statsOf(runs, test);
    const r = tests[i];
    assert.equal(r[0], test.label);
    assert.equal(Number(r[4]), s.n, `n of ${test.label}`);
    const rel = (x) => Math.abs(x) * 1e-5;
    near(num(r[5]), s.mean, rel(s.mean), `mean of ${test.label}`);
    near(num(r[6]), s.sd, rel(s.sd), `stddev of ${test.label}`);
    near(num(r[7]), s.min, rel(s.min), `min of ${test.label}`);
    near(num(r[8]), s.max, rel(s.max), `max of ${test.label}`);
    near(num(r[9]), s.cp, 0.0051, `Cp of ${test.label}`);
    near(num(r[10]), s.cpk, 0.0051, `Cpk of ${test.label}`);

    // The histogram: every value in the bin the test finds for it, limit lines in red.
    const chart = await page.evaluate((k) => {
      const u = window.reportCharts['histogram-' + k];
      const lines = [];
      const ctx = u.ctx;
      for (const v of u.limitLines) {
        // The share of the plot's height that is red in the limit's pixel column.
        const x = Math.round(u.valToPos(v, 'x', true));
        const column = ctx.getImageData(x, Math.round(u.bbox.top), 1, Math.round(u.bbox.height)).data;
        let red = 0;
        for (let k = 0; k < column.length; k += 4)
          if (column[k] > 150 && column[k + 1] < 80 && column[k + 2] < 80) red++;
        lines.push({ v, red: red / (column.length / 4) });
      }
      return { x: u.data[0], counts: u.data[1], range: [u.scales.x.min, u.scales.x.max], lines };
    }, i);
    const width = chart.x[1] - chart.x[0];
    const start = chart.x[0] - width / 2;
    const mine = chart.counts.map(() => 0);
    for (const v of s.values) mine[Math.min(mine.length - 1, Math.max(0, Math.floor((v - start) / width)))]++;
    assert.deepEqual(chart.counts, mine, `histogram of ${test.label}`);
    const limits = [test.low, test.high].filter((v) => v !== null);
    assert.deepEqual(chart.lines.map((l) => l.v), limits, `limit lines of ${test.label}`);
    for (const l of chart.lines)
      assert.ok(l.red > 0.4, `${test.label}: a red line at ${l.v} (${(100 * l.red).toFixed(0)} % of the height)`);
    for (const v of limits) assert.ok(chart.range[0] <= v && v <= chart.range[1], `${v} on the scale`);
  }

  // Yield per hour.
  const hours = new Map();
  for (const r of runs.filter((x) => x.complete)) {
    const h = Math.floor(r.started_ms / 3600000) * 3600;
    const e = hours.get(h) || { runs: 0, passed: 0 };
    e.runs++;
    if (r.verdict === 'pass') e.passed++;
    hours.set(h, e);
  }
  const hourChart = await page.evaluate(() => window.reportCharts.hours.data);
  assert.deepEqual(hourChart[0], [...hours.keys()].sort((a, b) => a - b));
  hourChart[1].forEach((y, k) => {
    const e = hours.get(hourChart[0][k]);
    near(y, (100 * e.passed) / e.runs, 1e-9, `yield of hour ${k}`);
  });

  assert.deepEqual(fetched, [], 'the page fetched nothing');
  assert.deepEqual(problems, [], 'no script errors on the page');
  console.log(`report page: ${runs.length} runs, ${TESTS.length} tests, ${pareto.size} Pareto bars, ` +
    `${hours.size} hours checked`);
}

try {
  await main();
  console.log('report page in chromium: passed');
} catch (e) {
  console.error('report page in chromium: FAILED\n', e);
  process.exitCode = 1;
} finally {
  if (browser) await browser.close().catch(() => {});
  rmSync(dir, { recursive: true, force: true });
}
