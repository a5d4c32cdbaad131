// The station's front panel, live: one event stream of state changes, pictures fetched
// when their version changes, actions posted as JSON.
'use strict';

const $ = (id) => document.getElementById(id);
const MIN_PRESS_MS = 120;
const KEEP_ROWS = 500;

// Measured update latency: from the server publishing a state to this page showing it.
const stats = { updates: 0, latencies: [] };
window.panelStats = stats;

const shown = { display: -1, panel: -1, flicker: -1, runs: -1, trace: -1 };
let lastState = null;

function post(path, body) {
  return fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  }).then(async (r) => {
    const j = await r.json().catch(() => ({ error: r.statusText }));
    if (!r.ok) throw new Error(j.error || r.statusText);
    return j.answer;
  });
}

function say(text, error) {
  const a = $('control-answer');
  a.textContent = text;
  a.classList.toggle('error', !!error);
}

function control(line) {
  return post('/api/control', { line }).then(
    (answer) => { say(line + ': ' + answer, false); return answer; },
    (e) => { say(line + ': ' + e.message, true); throw e; });
}

// A picture that is replaced only once the new one has loaded, so it never flickers.
function loadPicture(img, url) {
  return new Promise((resolve) => {
    const next = new Image();
    next.onload = () => { img.src = next.src; resolve(); };
    next.onerror = () => resolve();
    next.src = url;
  });
}

function row(cells, cls) {
  const tr = document.createElement('tr');
  if (cls) tr.className = cls;
  for (const c of cells) {
    const td = document.createElement('td');
    td.textContent = c;
    tr.appendChild(td);
  }
  return tr;
}

function trim(list) {
  while (list.children.length > KEEP_ROWS) list.removeChild(list.firstChild);
}

function stickToBottom(el, add) {
  const atEnd = el.scrollTop + el.clientHeight >= el.scrollHeight - 4;
  add();
  if (atEnd) el.scrollTop = el.scrollHeight;
}

function showSerial(entries) {
  const term = $('terminal');
  const notes = document.querySelector('#notes tbody');
  stickToBottom(term, () => {
    for (const e of entries) {
      if (e.kind === 'note') {
        const value = e.value !== undefined ? String(e.value) : (e.text || '');
        notes.appendChild(row([e.t_ms.toFixed(1), e.tag, value]));
        const span = document.createElement('span');
        span.className = 'note';
        span.textContent = '*' + e.tag + '!' + (e.value !== undefined ? '[' + e.value + ']' : (e.text || ''));
        term.appendChild(span);
      } else if (e.kind === 'sent') {
        const span = document.createElement('span');
        span.className = 'sent';
        span.textContent = '> ' + e.text + '\n';
        term.appendChild(span);
      } else {
        term.appendChild(document.createTextNode(e.text));
      }
    }
    trim(term);
  });
  trim(notes);
  notes.parentElement.querySelector('tbody').scrollTop = 1e9;
}

function showFrames(frames) {
  const list = $('frames');
  stickToBottom(list, () => {
    for (const f of frames) {
      const li = document.createElement('li');
      li.className = f.from;
      li.dataset.seq = f.seq;
      const t = document.createElement('span');
      t.className = 't';
      t.textContent = f.t_ms.toFixed(1) + (f.from === 'page' ? ' >' : ' <');
      const text = document.createElement('span');
      text.className = 'text';
      text.textContent = f.text;
      li.append(t, text);
      list.appendChild(li);
    }
    trim(list);
  });
}

// The label column: the label with its unit or its limits; the handshake and the end of a
// run in words.
function datalogLabel(d) {
  if (d.verdict === 'ready') return 'ready for the datalog';
  if (d.kind === 'status') return 'end of run';
  let label = d.label;
  if (d.unit) label += ` (${d.unit})`;
  if (d.min !== undefined && d.max !== undefined) label += ` [${d.min} .. ${d.max}]`;
  if (d.kind === 'data') label += ' (data)';
  return label;
}

function showDatalog(entries) {
  const body = document.querySelector('#datalog tbody');
  for (const d of entries) {
    const value = d.kind === 'status' ? `${d.count} limit-test lines` : d.value;
    const verdict = d.kind === 'status' ? (d.line.includes('Pass!') ? 'PASS' : 'FAIL') : d.verdict;
    const tr = row([d.run, d.t_ms.toFixed(1), datalogLabel(d), value, verdict], d.verdict);
    tr.title = d.line;
    body.appendChild(tr);
  }
  trim(body);
  if (entries.length) body.scrollTop = body.scrollHeight;
}

const PHASES = {
  idle: 'no optical test seen yet',
  started: 'optical test: setting the panel up',
  flicker: 'flicker loop: waiting for START to go on to the colour readings',
  colour: 'optical test: colour readings',
  passed: 'optical test: PASS',
  failed: 'optical test: FAIL',
};

function showMeter(m, now) {
  const phase = $('optical-phase');
  phase.dataset.phase = m.phase;
  phase.textContent = PHASES[m.phase] || m.phase;
  const meter = $('meter');
  meter.dataset.state = m.state;
  meter.textContent = m.state ? m.text : 'the meter has not been queried yet';
  // A reading under way: how long the station has been at it.
  if (m.state === 'waiting') meter.textContent += `, ${((now - m.since_ms) / 1000).toFixed(1)} s so far`;
  const failure = $('meter-failure');
  // The last reading that went wrong stays in view once the meter answers again.
  failure.hidden = !m.last_failure || m.last_failure === m.text;
  failure.textContent = 'last failure: ' + m.last_failure;
}

// The last flicker values, oldest first, drawn by the charting library.
let flickerPlot = null;
function showFlicker(values) {
  const data = [values.map((_, i) => i - values.length + 1), values];
  if (!flickerPlot) {
    flickerPlot = new uPlot({
      width: 320, height: 120,
      legend: { show: false },
      scales: { x: { time: false } },
      axes: [{ stroke: '#8a939c', grid: { stroke: '#30363d' } },
             { stroke: '#8a939c', grid: { stroke: '#30363d' }, size: 44 }],
      series: [{}, { label: 'flicker', stroke: '#e0e060', width: 1.5, points: { show: values.length < 40 } }],
    }, data, $('flicker'));
    window.flickerPlot = flickerPlot;
  } else {
    flickerPlot.setData(data);
  }
}

// The runs the datalog reported: the last verdict with its reason, the counters, the history.
function showRuns(runs) {
  const last = runs.last[0];
  const verdict = $('verdict');
  verdict.textContent = last ? `run ${last.run}: ${last.reason}` : 'no run reported yet';
  verdict.className = 'verdict' + (last ? ' ' + last.verdict : '');
  $('tested').textContent = runs.tested;
  $('passed').textContent = runs.passed;
  $('failed').textContent = runs.failed;
  $('yield').textContent = runs.yield === null ? '–' : (100 * runs.yield).toFixed(1) + ' %';
  const body = document.querySelector('#history tbody');
  body.replaceChildren(...runs.last.map((r) => row([r.run, r.t_ms.toFixed(1), r.reason, r.lines], r.verdict)));
}

let traceTimer = null;
function refreshTrace() {
  const filter = encodeURIComponent($('trace-filter').value.trim());
  const limit = Math.max(1, Math.min(2000, Number($('trace-limit').value) || 200));
  fetch(`/api/trace?filter=${filter}&limit=${limit}`)
    .then((r) => r.json())
    .then((j) => {
      const pre = $('trace');
      pre.textContent = (j.events || []).map((e) => e.line).join('\n');
      pre.scrollTop = pre.scrollHeight;
    })
    .catch(() => {});
}
function traceChanged(seq) {
  if (!$('trace-live').checked || seq === shown.trace || traceTimer) return;
  // The trace moves fast during a run: at most two refreshes a second.
  traceTimer = setTimeout(() => { traceTimer = null; shown.trace = seq; refreshTrace(); }, 500);
}

function showState(s) {
  lastState = s;
  $('clock').textContent = `station time ${(s.time_ms / 1000).toFixed(3)} s` + (s.ended ? ' (ended)' : '');
  document.querySelectorAll('.lamp').forEach((el) => {
    const on = s.lamps[Number(el.dataset.lamp)] !== 0;
    el.classList.toggle('on', on);
    el.title = 'state ' + s.lamps[Number(el.dataset.lamp)];
  });
  document.querySelectorAll('.key').forEach((el) => {
    el.classList.toggle('down', !!s.keys[Number(el.dataset.index)]);
    el.setAttribute('aria-pressed', s.keys[Number(el.dataset.index)] ? 'true' : 'false');
  });
  const sw = $('continue');
  if (document.activeElement !== sw) sw.checked = !!s.keys[1];
  sw.parentElement.classList.toggle('on', !!s.keys[1]);
  $('knob-value').textContent = `${s.knob.value} [${s.knob.min}..${s.knob.max}]`;
  if (document.activeElement !== $('jig')) $('jig').value = s.jig ? 'present' : 'absent';
  const badge = $('panel-state');
  badge.textContent = s.panel.lit ? 'lit' : 'dark';
  badge.classList.toggle('lit', s.panel.lit);
  $('panel-info').textContent = s.panel.frames
    ? `pictures sent: ${s.panel.frames}; the last one ${s.panel.width} x ${s.panel.height}`
    : 'no picture sent yet';
  $('display').dataset.rows = JSON.stringify(s.display.rows);
  showMeter(s.meter, s.time_ms);

  const loads = [];
  if (s.display.version !== shown.display) {
    shown.display = s.display.version;
    loads.push(loadPicture($('display'), '/api/display.png?v=' + s.display.version));
    loads.push(loadPicture($('framebuffer'), '/api/framebuffer.png?v=' + s.display.version));
  }
  if (s.panel.version !== shown.panel) {
    shown.panel = s.panel.version;
    loads.push(loadPicture($('panel'), '/api/panel.png?w=400&h=240&v=' + s.panel.version));
  }
  if (s.flicker.version !== shown.flicker) {
    shown.flicker = s.flicker.version;
    showFlicker(s.flicker.values);
  }
  if (s.runs.version !== shown.runs) {
    shown.runs = s.runs.version;
    showRuns(s.runs);
  }
  traceChanged(s.trace_seq);
  return Promise.all(loads);
}

function connect() {
  const source = new EventSource('/api/events');
  source.addEventListener('open', () => {
    $('link').textContent = 'live';
    $('link').className = 'link up';
  });
  source.addEventListener('error', () => {
    stats.connected = false;
    $('link').textContent = lastState && lastState.ended ? 'the station has ended' : 'reconnecting…';
    $('link').className = 'link down';
  });
  source.addEventListener('update', (ev) => {
    const u = JSON.parse(ev.data);
    showSerial(u.serial);
    showFrames(u.frames);
    showDatalog(u.datalog);
    // The first update after (re)connecting is the state as it stands, not a change.
    const change = stats.connected === true;
    stats.connected = true;
    showState(u.state).then(() => {
      requestAnimationFrame(() => {
        stats.updates += 1;
        stats.version = u.state.version;
        stats.displayVersion = shown.display;
        if (change) stats.latencies.push(Date.now() - u.state.wall_ms);
        if (stats.latencies.length > 1000) stats.latencies.shift();
        document.body.dataset.version = u.state.version;
      });
    });
  });
}

function keyButtons() {
  const latch = $('latch');
  document.querySelectorAll('.key').forEach((el) => {
    const key = el.dataset.key;
    let downAt = 0;
    let held = false;
    const release = () => {
      if (!held) return;
      held = false;
      const wait = Math.max(0, MIN_PRESS_MS - (performance.now() - downAt));
      setTimeout(() => control('release ' + key).catch(() => {}), wait);
    };
    el.addEventListener('pointerdown', (ev) => {
      ev.preventDefault();
      if (latch.checked) {
        const pressed = lastState && lastState.keys[Number(el.dataset.index)];
        control((pressed ? 'release ' : 'hold ') + key).catch(() => {});
        return;
      }
      try { el.setPointerCapture(ev.pointerId); } catch (e) { /* a synthetic pointer */ }
      downAt = performance.now();
      held = true;
      control('hold ' + key).catch(() => {});
    });
    el.addEventListener('pointerup', () => { if (!latch.checked) release(); });
    el.addEventListener('pointercancel', () => { if (!latch.checked) release(); });
    // The keyboard: Enter or Space presses and releases.
    el.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Enter' && ev.key !== ' ') return;
      ev.preventDefault();
      if (!ev.repeat) control('press ' + key).catch(() => {});
    });
  });
  $('press-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    const ms = Math.max(0, Math.trunc(Number($('press-ms').value) || 0));
    control(`press ${$('press-key').value} ${ms}`).catch(() => {});
  });
  $('continue').addEventListener('change', (ev) => {
    control('switch continue ' + (ev.target.checked ? 'on' : 'off')).catch(() => {});
  });
}

function otherControls() {
  document.querySelectorAll('.knob button[data-steps]').forEach((b) =>
    b.addEventListener('click', () => control('knob ' + b.dataset.steps).catch(() => {})));
  $('knob-turn').addEventListener('click', () =>
    control('knob ' + Math.trunc(Number($('knob-steps').value) || 0)).catch(() => {}));
  $('jig').addEventListener('change', (ev) => control('jig ' + ev.target.value).catch(() => {}));
  $('adc-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    const text = $('adc').value.trim();
    if (text) control('adc ' + text).catch(() => {});
  });
  $('quit').addEventListener('click', () => {
    if (confirm('Switch Key_Opt0 on? The station ends after its current pass.'))
      control('quit').catch(() => {});
  });
  $('host-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    const command = $('host-command').value;
    post('/api/host', { command }).then(
      () => { $('host-command').select(); },
      (e) => say('host: ' + e.message, true));
  });
  $('terminal-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    const line = $('terminal-line').value;
    post('/api/terminal', { line }).then(
      () => { $('terminal-line').select(); },
      (e) => say('terminal: ' + e.message, true));
  });
  $('trace-form').addEventListener('submit', (ev) => { ev.preventDefault(); refreshTrace(); });
}

keyButtons();
otherControls();
connect();
refreshTrace();
