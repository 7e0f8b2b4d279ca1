// The demo web client: one control per command of the program's bridge (window.palomire, see
// docs/bridge.md), a live log of every call and event, the update panel, and the scripted tour
// that scripts/run drives through the demo server when no display is at hand.
'use strict';

const bridge = window.palomire;
const $ = (id) => document.getElementById(id);

// ---- the live log ---------------------------------------------------------------------------
const logList = $('log');

function show(value) {
  if (value === undefined) return '';
  try { return JSON.stringify(value); } catch (e) { return String(value); }
}

function log(kind, title, detail) {
  const item = document.createElement('li');
  item.className = kind + ' fresh';
  const time = new Date().toTimeString().slice(0, 8);
  item.innerHTML = '<span class="time"></span><span class="kind"></span><span class="title"></span> ' +
      '<span class="detail"></span>';
  item.querySelector('.time').textContent = time;
  item.querySelector('.kind').textContent = kind;
  item.querySelector('.title').textContent = title;
  // Long answers (a manifest with its signature) would push everything else out of sight.
  const text = detail || '';
  item.querySelector('.detail').textContent = text.length > 260 ? text.slice(0, 260) + ' …' : text;
  logList.prepend(item);
  while (logList.children.length > 200) logList.lastChild.remove();
}

$('log-clear').addEventListener('click', () => { logList.textContent = ''; });

// Every command goes through here, so the log shows each call with its outcome.
async function call(cmd, args) {
  if (!bridge) {
    log('error', cmd, 'no program bridge: this page is not running inside Palomire');
    throw new Error('no bridge');
  }
  try {
    const result = await bridge.invoke(cmd, args);
    log('ok', cmd, show(args) + ' → ' + (result === null ? 'null' : show(result)));
    return result;
  } catch (error) {
    log('error', cmd, show(args) + ' → ' + String(error));
    throw error;
  }
}

// Registers a click handler; the handler's promise is kept so that the tour can wait for it.
let lastAction = null;
function on(id, handler) {
  $(id).addEventListener('click', (e) => {
    lastAction = Promise.resolve().then(() => handler(e));
    lastAction.catch(() => {});
  });
}

function readJson(text, what) {
  try { return JSON.parse(text); } catch (e) {
    log('error', what, 'not JSON: ' + e.message);
    throw e;
  }
}

// ---- shell status -----------------------------------------------------------------------------
const status = $('shell-status');
const shellVersion = window.__demoShellAtStart;
if (bridge && shellVersion) {
  status.textContent = 'inside Palomire · shell ' + shellVersion + ' · ' + location.origin;
} else {
  status.textContent = 'not inside Palomire: the bridge is missing (open this page in the program)';
  status.classList.add('bad');
}

// ---- unread badge -----------------------------------------------------------------------------
function markQuick(amount) {
  for (const b of document.querySelectorAll('.quick button')) {
    b.classList.toggle('chosen', Number(b.dataset.amount) === amount);
  }
}
on('unread-set', () => {
  const amount = Number($('unread-amount').value);
  markQuick(amount);
  return call('set_notifications_count', { amount, isMuted: $('unread-muted').checked });
});
for (const b of document.querySelectorAll('.quick button')) {
  b.addEventListener('click', () => {
    $('unread-amount').value = b.dataset.amount;
    $('unread-set').click();
  });
}

// ---- notifications ----------------------------------------------------------------------------
on('notify-send', () => {
  const options = { body: $('notify-body').value };
  if ($('notify-title').value !== '') options.title = $('notify-title').value;
  return call('plugin:notification|notify', { options });
});
on('notify-granted', () => call('plugin:notification|is_permission_granted'));
on('notify-request', () => call('plugin:notification|request_permission'));

// ---- window -----------------------------------------------------------------------------------
on('window-title-set', () => call('set_window_title', { title: $('window-title').value }));
on('window-open', () => call('open_new_window_cmd', { url: $('window-url').value }));
on('window-save-url', () => call('save_current_url'));
on('window-fullscreen', () => call('plugin:window|is_fullscreen'));
on('overlay-mark', () => {
  const args = { isOverlay: $('overlay-on').checked };
  const mobile = $('overlay-mobile').value;
  if (mobile !== 'absent') args.isMobile = mobile === 'true';
  return call('mark_title_bar_overlay', args);
});
// A window-manager move needs the button still pressed, so it starts on mousedown.
$('drag-handle').addEventListener('mousedown', (e) => {
  if (e.button === 0) call('plugin:window|start_dragging').catch(() => {});
});

// ---- tray menu --------------------------------------------------------------------------------
on('menu-set', () => call('set_menu_translations',
                          { translations: readJson($('menu-json').value, 'translations') }));

// ---- links ------------------------------------------------------------------------------------
on('open-external', () => call('plugin:shell|open', { path: $('open-target').value }));
$('download-link').addEventListener('click', () => log('info', 'download', 'started ' +
                                                       $('download-link').getAttribute('href')));

// ---- events -----------------------------------------------------------------------------------
const listeners = new Map();  // event name -> unlisten function

function onEvent(e) {
  log('event', e.event, show(e.payload));
  tourReport('event', { name: e.event, payload: show(e.payload) });
  if (e.event === 'deeplink') {
    const card = $('card-events');
    card.classList.add('active');
    setTimeout(() => card.classList.remove('active'), 2500);
  }
}

async function listenTo(name) {
  if (!bridge || listeners.has(name)) return;
  try {
    listeners.set(name, await bridge.listen(name, onEvent));
    log('info', 'listen', name);
  } catch (error) {
    log('error', 'listen ' + name, String(error));
  }
}

on('event-emit', () => call('plugin:event|emit',
                            { event: $('event-name').value,
                              payload: readJson($('event-payload').value, 'payload') }));
on('event-emit-to', () => call('plugin:event|emit_to', {
  target: $('event-target').value, event: $('event-name').value,
  payload: readJson($('event-payload').value, 'payload'),
}));
on('event-listen', () => listenTo($('event-name').value));
on('event-unlisten', async () => {
  const name = $('event-name').value;
  const unlisten = listeners.get(name);
  if (!unlisten) { log('info', 'unlisten', 'not listening to ' + name); return; }
  listeners.delete(name);
  await unlisten();
  log('info', 'unlisten', name);
});

// ---- update -----------------------------------------------------------------------------------
let update = null;   // the check result
let packageRid = null;
let downloaded = 0;  // bytes of the last download, from its channel
const bar = $('update-bar');
const progressText = $('update-progress');
const info = $('update-info');

function setUpdateButtons() {
  $('update-download').disabled = !update;
  $('update-both').disabled = !update;
  $('update-install').disabled = !(update && packageRid !== null);
}

function mib(n) { return (n / 1048576).toFixed(2) + ' MiB'; }

// The download reports over a channel: Started (with the length or null), Progress per chunk,
// Finished; the bar follows them.
function progressChannel() {
  let total = null;
  let received = 0;
  downloaded = 0;
  bar.className = '';
  bar.style.width = '0';
  return new bridge.Channel((message) => {
    const m = typeof message === 'string' ? JSON.parse(message) : message;
    if (m.event === 'Started') {
      total = m.data.contentLength;
      progressText.textContent = 'started: ' + (total === null ? 'length unknown' : mib(total));
      log('event', 'download Started', show(m.data));
    } else if (m.event === 'Progress') {
      received += m.data.chunkLength;
      downloaded = received;
      bar.style.width = total ? Math.min(100, (100 * received) / total).toFixed(1) + '%' : '50%';
      progressText.textContent = mib(received) + (total ? ' of ' + mib(total) : '') + ' received';
    } else if (m.event === 'Finished') {
      bar.style.width = '100%';
      progressText.textContent = mib(received) + ' received · verifying signature…';
      log('event', 'download Finished', mib(received));
    }
  });
}

on('update-check', async () => {
  const args = {};
  if ($('update-target').value !== '') args.target = $('update-target').value;
  info.classList.remove('error');
  info.textContent = 'checking…';
  try {
    update = await call('plugin:updater|check', args);
  } catch (error) {
    info.classList.add('error');
    info.textContent = 'check failed: ' + error;
    update = null;
    setUpdateButtons();
    throw error;
  }
  packageRid = null;
  if (update) {
    info.innerHTML = '';
    const strong = document.createElement('strong');
    strong.textContent = 'Version ' + update.version;
    info.append(strong, ' is available (this is ' + update.currentVersion + ')' +
                (update.date ? ', published ' + update.date : '') + '. ' + (update.body || ''));
  } else {
    info.textContent = 'No update: this is the newest version.';
  }
  setUpdateButtons();
  return update;
});

on('update-download', async () => {
  info.classList.remove('error');
  try {
    packageRid = await call('plugin:updater|download',
                            { rid: update.rid, onEvent: progressChannel() });
    bar.classList.add('done');
    progressText.textContent = mib(downloaded) + ' received · signature verified ✓ (resource ' +
        packageRid + ')';
  } catch (error) {
    bar.classList.add('failed');
    progressText.textContent = 'download failed: ' + error;
    throw error;
  } finally {
    setUpdateButtons();
  }
  return packageRid;
});

function installFailed(error) {
  info.classList.add('error');
  info.textContent = 'install refused: ' + error;
  throw error;
}

on('update-install', () => call('plugin:updater|install', {
  updateRid: update.rid, bytesRid: packageRid, restartAfterInstall: $('update-restart').checked,
}).catch(installFailed));

on('update-both', () => call('plugin:updater|download_and_install', {
  rid: update.rid, onEvent: progressChannel(), restartAfterInstall: $('update-restart').checked,
}).catch(installFailed));

// ---- process ----------------------------------------------------------------------------------
on('process-exit', () => call('plugin:process|exit', { code: Number($('exit-code').value) }));
on('process-restart', () => call('plugin:process|restart'));

// ---- the scripted tour ------------------------------------------------------------------------
// scripts/run, without a display, writes one step at a time to /tour/command on the demo server;
// the page fills the named fields and clicks the named button, as a user would, and reports the
// outcome to /tour/done. Served without a tour, /tour/command is missing and the page never asks
// again.
let tourActive = false;

function tourReport(what, fields) {
  if (!tourActive) return;
  const query = new URLSearchParams(fields).toString();
  fetch('/tour/' + what + '?' + query, { cache: 'no-store' }).catch(() => {});
}

function fill(values) {
  for (const [id, value] of Object.entries(values || {})) {
    const el = $(id);
    if (el.type === 'checkbox') el.checked = Boolean(value); else el.value = value;
  }
}

async function runStep(step) {
  fill(step.fill);
  const button = step.click ? $(step.click) : null;
  const card = button && button.closest('.card');
  if (card) {
    card.scrollIntoView({ block: 'nearest' });
    card.classList.add('active');
    setTimeout(() => card.classList.remove('active'), 2500);
  }
  if (!button) return null;
  lastAction = null;
  button.click();
  return lastAction;
}

async function tour() {
  let done = 0;
  for (;;) {
    let step = null;
    try {
      const response = await fetch('/tour/command', { cache: 'no-store' });
      if (response.status === 404) return;
      if (response.ok) step = await response.json();
    } catch (e) { /* the server is restarting or gone: try again */ }
    if (step && step.id > done) {
      done = step.id;
      let outcome;
      try {
        outcome = { id: step.id, ok: '1', result: show(await runStep(step)) };
      } catch (error) {
        outcome = { id: step.id, ok: '0', result: String(error) };
      }
      tourReport('done', outcome);
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

// ---- start ------------------------------------------------------------------------------------
(async () => {
  for (const name of ['deeplink', 'download-finished', $('event-name').value]) await listenTo(name);
  try {
    const probe = await fetch('/tour/command', { cache: 'no-store' });
    tourActive = probe.ok;
  } catch (e) { tourActive = false; }
  if (tourActive) {
    log('info', 'tour', 'scripted tour started by scripts/run');
    tourReport('hello', { shell: String(shellVersion), bridge: bridge ? '1' : '0' });
    tour();
  }
})();
