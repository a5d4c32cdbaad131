// The front panel page in a real browser: Debian's chromium, headless, driven by
// playwright-core. It starts station-sim (built with the browser test's own test program)
// on a fresh demo root, opens the page, and checks what a user sees against what the
// station itself holds:
//   - the rendered display, read back from a screenshot cell by cell with the display
//     font, equals the station's own screen text (station-sim ctl screen), colours too;
//   - a host command from the host pane gets the answer stationctl gets;
//   - START clicked on the page runs the program: the verdict appears on the display and
//     the lamps change, without a reload; the serial notifications arrive decoded, and a
//     meter query that no meter answered is named;
//   - with stationctl's datalog host on, two more runs (the second fails its luminance
//     test) show as the verdicts stationctl reported, the failure with its reason, and the
//     session's counters; the flicker plot holds the values the program sent;
//   - station-sim ctl screenshot writes a PNG of the whole front panel.
// It prints the page's update latency (publication to screen, and key action to screen).
// A browser that cannot start fails the test.
import { chromium } from 'playwright-core';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, delimiter } from 'node:path';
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

const dir = mkdtempSync(join(tmpdir(), 'front-panel-'));
const sock = join(dir, 'operator.sock');
const usb0 = join(dir, 'usb0.sock');
const usb1 = join(dir, 'usb1.sock');
let station = null;
let browser = null;
let datalogHost = null;

function ctl(...words) {
  return execFileSync(args['station-sim'], ['ctl', '-c', sock, ...words], { encoding: 'utf8' }).trimEnd();
}
// The station's own screen: the rows between the two rulers, as the operator reads them.
function stationScreen() {
  const lines = ctl('screen').split('\n');
  return lines.slice(1, -1).map((l) => l.slice(1, -1).trimEnd());
}

// The limits of the program's luminance test, as its product's limits file gives them.
const LUMINANCE = { low: 450, high: 3000, unit: 'cd/m²' };
const limitsFile = join(dir, 'limits.csv');

function startStation() {
  execFileSync(args['demo-root'], [dir, args.patgen, args['station-sim'], args.stationctl]);
  writeFileSync(limitsFile, `label,low,high,unit\nWY,${LUMINANCE.low},${LUMINANCE.high},${LUMINANCE.unit}\n`);
  station = spawn(args['station-sim'], ['--root', join(dir, 'root'), '--control', sock,
    '--usb-socket', usb0, '--usb-data-socket', usb1, '--web', '127.0.0.1:0',
    '--fpga-id', '332005007,1234', '--limits', limitsFile], { stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('station-sim printed no address:\n' + err)), 30000);
    station.stderr.on('data', (d) => {
      err += d;
      const m = /front panel on (http:\/\/\S+)/.exec(err);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    station.on('exit', (code) => reject(new Error(`station-sim ended (${code}):\n${err}`)));
  });
}

// The pixels of a picture element's content box on the screen, as [r, g, b] rows.
async function screenPixels(page, selector) {
  const box = await page.evaluate((sel) => {
    const el = document.querySelector(sel);
    const r = el.getBoundingClientRect();
    const b = parseFloat(getComputedStyle(el).borderLeftWidth);
    return { x: Math.round(r.x + b), y: Math.round(r.y + b), width: el.width, height: el.height };
  }, selector);
  const shot = (await page.screenshot({ clip: box })).toString('base64');
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + b64;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width; c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, img.width, img.height).data;
    const rows = [];
    for (let y = 0; y < img.height; ++y) {
      const row = [];
      for (let x = 0; x < img.width; ++x) row.push([d[(y * img.width + x) * 4], d[(y * img.width + x) * 4 + 1], d[(y * img.width + x) * 4 + 2]]);
      rows.push(row);
    }
    return rows;
  }, shot);
}

// Reads the display back from a screenshot of its element: each 8x16 cell is matched
// against the font's glyphs (fetched from the page).
async function readDisplay(page) {
  const pixels = await screenPixels(page, '#display');
  const font = await page.evaluate(async () => (await fetch('/api/font')).json());
  const same = (a, b) => Math.abs(a[0] - b[0]) + Math.abs(a[1] - b[1]) + Math.abs(a[2] - b[2]) < 24;
  const rows = [], colours = [];
  for (let r = 0; r < 30; ++r) {
    let text = '';
    const rowColours = [];
    for (let col = 0; col < 40; ++col) {
      const cell = [];
      for (let y = 0; y < 16; ++y) for (let x = 0; x < 8; ++x) cell.push(pixels[r * 16 + y][col * 8 + x]);
      // The paper is the colour most of the cell has.
      const counts = new Map();
      for (const p of cell) counts.set(p.join(), (counts.get(p.join()) || 0) + 1);
      const paper = [...counts.entries()].sort((a, b) => b[1] - a[1])[0][0].split(',').map(Number);
      const ink = cell.find((p) => !same(p, paper)) || paper;
      let found = '\u0000';
      for (const [ch, glyph] of Object.entries(font.glyphs)) {
        let match = true;
        for (let y = 0; y < 16 && match; ++y)
          for (let x = 0; x < 8 && match; ++x)
            match = ((glyph[y] & (0x80 >> x)) !== 0) === !same(cell[y * 8 + x], paper);
        if (match) { found = ch; break; }
      }
      text += found;
      rowColours.push({ ink, paper });
    }
    rows.push(text.trimEnd());
    colours.push(rowColours);
  }
  return { rows, colours, width: pixels.length ? pixels[0].length : 0, height: pixels.length };
}

let lastSeen = null;
async function until(what, probe, ms = 20000) {
  lastSeen = null;
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await probe();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('timed out waiting for ' + what + (lastSeen ? '; last seen:\n' + JSON.stringify(lastSeen) : ''));
}

const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
const percentile = (a, p) => { const s = [...a].sort((x, y) => x - y); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };

async function main() {
  const url = await startStation();
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/$/, 'the page is on loopback');
  browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  const page = await browser.newPage({ viewport: { width: 1700, height: 1500 }, deviceScaleFactor: 1 });
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.goto(url);
  await page.evaluate(() => { window.__loadedOnce = true; });

  // The information screen, as the station drew it.
  const info = await until('the information screen', async () => {
    const d = await readDisplay(page);
    lastSeen = d.rows;
    return d.rows.some((r) => r.includes('***Press START Button to start test!***')) && d;
  });
  assert.deepEqual([info.width, info.height], [320, 480], 'the display is shown at its own size');
  assert.deepEqual(info.rows, stationScreen().concat(Array(30).fill('')).slice(0, 30),
    'the rendered display reads as the station\'s screen');
  const lampsOf = () => page.$$eval('.lamp', (ls) => ls.map((l) => (l.classList.contains('on') ? 1 : 0)));
  assert.deepEqual(await lampsOf(), [0, 0, 0, 0], 'no lamp before the first run');

  // A host command from the host pane, answered as stationctl is answered.
  await page.fill('#host-command', 'version');
  await page.click('#host-form button');
  const answer = await until('the answer to version', () => page.$$eval('#frames li', (lis) => {
    const i = lis.findIndex((li) => li.classList.contains('page') && li.querySelector('.text').textContent === 'version');
    const next = lis.slice(i + 1).find((li) => li.classList.contains('station'));
    return i >= 0 && next ? next.querySelector('.text').textContent : null;
  }));
  const fromStationctl = execFileSync(args.stationctl, ['-s', usb0, '--data-socket', usb1, 'send', 'version'],
    { encoding: 'utf8' }).trimEnd();
  assert.equal(answer, fromStationctl, 'the host pane shows the answer a host gets');

  // START, clicked: the run, its verdict on the display, the lamps.
  await page.click('.key[data-key=start]');
  const after = await until('the verdict on the display', async () => {
    const d = await readDisplay(page);
    return d.rows.some((r) => r.startsWith('Last Result    = PASS!')) && d;
  });
  const row = after.rows.findIndex((r) => r.startsWith('Last Result    = PASS!'));
  const at = after.rows[row].indexOf('PASS!');
  assert.deepEqual(after.colours[row][at].ink, [0, 255, 0], 'PASS in green');
  assert.ok(after.rows.some((r) => r.startsWith('Tested Number  = 1')), 'one run counted');
  await until('the lamps of the run', async () => (await lampsOf()).join() === '0,1,1,0');
  assert.equal(ctl('lamps'), 'lamps: red=0 led1=1 green=1 led3=0', 'the page shows the lamps the station set');
  const settled = await readDisplay(page);
  assert.deepEqual(settled.rows, stationScreen().concat(Array(30).fill('')).slice(0, 30),
    'after the run the rendered display still reads as the station\'s screen');

  // The panel under test: powered, and showing the picture file the program chose,
  // scaled from 800 x 480 to the 400 x 240 the page shows.
  await until('the panel lit', async () => (await page.textContent('#panel-state')) === 'lit');
  const file = readFileSync(join(dir, 'root/usr/projects/Demo/pattern/800x480_color_bar_v.bmp'));
  const shown = await until('the panel picture', async () => {
    const px = await screenPixels(page, '#panel');
    return px.length === 240 && px[0].length === 400 && px[120][399][0] < 40 && px;
  });
  for (let y = 5; y < 240; y += 40)
    for (let x = 10; x < 400; x += 25) {
      const i = ((2 * y) * 800 + 2 * x) * 4;
      const want = [file[i + 1], file[i + 2], file[i + 3]];
      assert.ok(shown[y][x].every((v, k) => Math.abs(v - want[k]) <= 8),
        `panel pixel ${x},${y}: ${shown[y][x]} on the page, ${want} in the picture file`);
    }

  // The program's notifications, decoded.
  const notes = await until('the notifications', async () => {
    const rows = await page.$$eval('#notes tbody tr', (trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent)));
    return rows.length >= 3 && rows;
  });
  assert.deepEqual(notes.map((n) => [n[1], n[2]]),
    [['vqs#start', ''], ['vqs#flicker', '10.25'], ['vqs#status', 'PASS']],
    'the notifications decoded: ' + JSON.stringify(notes));
  // No meter hangs on this station's line: the page names the query it left unanswered,
  // and where the optical test ended.
  assert.equal(await page.textContent('#meter'),
    'the meter did not answer :*hyd?flick# in time: 1 query, no answer');
  assert.equal(await page.getAttribute('#meter', 'data-state'), 'no-answer');
  assert.equal(await page.textContent('#optical-phase'), 'optical test: PASS');

  // The datalog's runs: stationctl's datalog host on, two more runs, the second failing.
  const stationDone = () => page.$$eval('#frames li.station .text', (els) => els.filter((e) => e.textContent === 'done').length);
  const doneBefore = await stationDone();
  const host = datalogHost = spawn(args.stationctl, ['-s', usb0, '--data-socket', usb1, 'datalog', '-n', '2'],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let hostOut = '';
  host.stdout.on('data', (d) => { hostOut += d; });
  const hostEnded = new Promise((r) => host.on('exit', r));
  await until('the datalog switched on', async () => (await stationDone()) > doneBefore);
  const historyRows = () => page.$$eval('#history tbody tr', (trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent)));
  for (let n = 1; n <= 2; n++) {
    await page.click('.key[data-key=start]');
    await until(`datalogged run ${n} in the history`, async () => (await historyRows()).length === n);
  }
  const hostCode = await hostEnded;
  assert.equal(hostCode, 0, 'stationctl datalog ended after its two runs:\n' + hostOut);
  const reported = [...hostOut.matchAll(/end of run: (PASS|FAIL)/g)].map((m) => m[1]);
  assert.deepEqual(reported, ['PASS', 'FAIL'], 'stationctl saw a pass and a fail:\n' + hostOut);
  // The program's failing run measured 299.8, below the file's low limit.
  const reason = `FAIL WY ${299.8} ${LUMINANCE.unit} below ${LUMINANCE.low}`;
  const history = await historyRows();
  assert.deepEqual(history.map((r) => [r[0], r[2], r[3]]),
    [['2', reason, '1'], ['1', 'PASS', '1']], 'the history, newest first');
  assert.equal(await page.textContent('#verdict'), `run 2: ${reason}`);
  const counters = await page.evaluate(() => ['tested', 'passed', 'failed', 'yield'].map((id) => document.getElementById(id).textContent));
  const tested = reported.length, passed = reported.filter((v) => v === 'PASS').length;
  assert.deepEqual(counters, [String(tested), String(passed), String(tested - passed),
    `${(100 * passed / tested).toFixed(1)} %`], 'the session counters');

  // The flicker plot: the value of each of the three runs, 10 + 0.25 per run.
  const plotted = await until('the flicker plot', async () => {
    const v = await page.evaluate(() => window.flickerPlot && window.flickerPlot.data[1]);
    return v && v.length === 3 && v;
  });
  assert.deepEqual(plotted, [1, 2, 3].map((run) => 10 + 0.25 * run), 'the flicker values plotted');

  // Still the first page: no reload happened.
  assert.equal(await page.evaluate(() => window.__loadedOnce === true), true, 'the page was not reloaded');
  assert.equal(await page.evaluate(() => performance.getEntriesByType('navigation').length), 1);

  // The whole front panel from the control socket, a PNG the browser can open.
  const shotFile = join(dir, 'front-panel.png');
  assert.match(ctl('screenshot', shotFile), /^ok/);
  const png = readFileSync(shotFile);
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  const size = await page.evaluate(async (b64) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + b64;
    await img.decode();
    return [img.width, img.height];
  }, png.toString('base64'));
  assert.ok(size[0] >= 640 && size[1] >= 480, 'the screenshot holds the display and more: ' + size);

  // Latency: a key pressed on the page until the page shows it pressed (the release
  // follows after the shortest press the page makes, unmeasured).
  const actionMs = [];
  for (let i = 0; i < 10; ++i) {
    actionMs.push(await page.evaluate(() => new Promise((resolve) => {
      const el = document.querySelector('.key[data-key=key4]');
      const t0 = performance.now();
      const obs = new MutationObserver(() => {
        if (!el.classList.contains('down')) return;
        obs.disconnect();
        requestAnimationFrame(() => resolve(performance.now() - t0));
      });
      obs.observe(el, { attributes: true });
      el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, pointerId: 7 }));
    })));
    await page.evaluate(() => document.querySelector('.key[data-key=key4]')
      .dispatchEvent(new PointerEvent('pointerup', { bubbles: true, pointerId: 7 })));
    await page.waitForFunction(() => !document.querySelector('.key[data-key=key4]').classList.contains('down'));
  }
  const stats = await page.evaluate(() => window.panelStats);
  assert.ok(stats.updates > 1 && stats.latencies.length > 0, 'the page followed the station');
  assert.deepEqual(problems, [], 'no script errors on the page');
  console.log(`front panel: ${stats.updates} updates; publication to screen median ${median(stats.latencies)} ms, ` +
    `95th percentile ${percentile(stats.latencies, 0.95)} ms; key action to screen median ` +
    `${median(actionMs).toFixed(1)} ms, 95th percentile ${percentile(actionMs, 0.95).toFixed(1)} ms (n=${actionMs.length})`);

  await browser.close();
  browser = null;
  ctl('quit');
  const code = await new Promise((r) => station.on('exit', r));
  station = null;
  assert.equal(code, 0, 'the station ended through Key_Opt0');
}

try {
  await main();
  console.log('front panel in chromium: passed');
} catch (e) {
  console.error('front panel in chromium: FAILED\n', e);
  process.exitCode = 1;
} finally {
  if (browser) await browser.close().catch(() => {});
  if (datalogHost && datalogHost.exitCode === null) datalogHost.kill('SIGKILL');
  if (station) station.kill('SIGKILL');
  rmSync(dir, { recursive: true, force: true });
}
