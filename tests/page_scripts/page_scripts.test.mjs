// The page scripts of a client window, run in a VM context that plays the page: the bridge's
// window.palomire, the key's confinement, the OS-facts global, the link-click script and the
// Notification replacement. The scripts come from the program itself (palomire_page_scripts_dump).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import vm from 'node:vm';

const dumpTool = process.env.PALOMIRE_PAGE_SCRIPTS_DUMP;
const dump = JSON.parse(
    execFileSync(dumpTool, { encoding: 'utf8' }).split('\n').find((l) => l.startsWith('{"key"')));
const KEY = dump.key;

// Returned by `answer` to leave a request unanswered, as the program does for a wrong key.
const NO_ANSWER = Symbol('no answer');

const tick = () => new Promise((resolve) => setImmediate(resolve));

// A fresh page. `answer(request)` plays the program: it returns a JSON value, or throws a string
// to reject. Every request text the page sent is kept in `sent`.
function makePage({ answer = () => null, readyState = 'complete' } = {}) {
  const sent = [];
  const documentListeners = {};
  const bodyListeners = {};
  const sandbox = {
    console,
    EventTarget,
    Event,
    setTimeout,
    URL,
    location: { origin: 'https://client.example', href: 'https://client.example/palomire/web/' },
    webkit: {
      messageHandlers: {
        palomire: {
          postMessage(text) {
            sent.push(text);
            const request = JSON.parse(text);
            try {
              const value = answer(request);
              if (value === NO_ANSWER) return Promise.resolve(undefined);
              return Promise.resolve(JSON.stringify({ ok: true, value: value === undefined ? null : value }));
            } catch (error) {
              return Promise.resolve(JSON.stringify({ ok: false, error: String(error) }));
            }
          },
        },
      },
    },
    document: {
      readyState,
      body: { addEventListener: (type, fn) => { bodyListeners[type] = fn; } },
      addEventListener: (type, fn) => { documentListeners[type] = fn; },
    },
  };
  const context = vm.createContext(sandbox);
  vm.runInContext('globalThis.window = globalThis;', context);
  for (const script of dump.scripts) vm.runInContext(script, context);
  const window = vm.runInContext('window', context);
  // Over script messages the handler's promise is the answer: a request carries no number and
  // begins with its command, as the program's quick reader expects; the tests compare the rest.
  const requests = () => sent.map((t) => {
    assert.match(t, /^\{"cmd":/);
    return JSON.parse(t);
  });
  return { window, context, sent, requests, documentListeners, bodyListeners,
           run: (code) => vm.runInContext(code, context) };
}

test('the window gets the bridge first, then the service scripts, then its own', () => {
  assert.ok(dump.scripts[0].includes('__palomireBridge'));
  assert.equal(dump.scripts.filter((s) => s.includes(KEY)).length, 1, 'only the bridge has the key');
  assert.equal(dump.scripts.at(-1), 'window.__PALOMIRE_SHELL__ = { version: "2.12.2" };');
});

test('invoke sends the command, the key and the arguments, and settles with the reply', async () => {
  const page = makePage({
    answer: (r) => {
      if (r.cmd === 'fail') throw 'Command fail not allowed by ACL';
      return { echoed: r.args };
    },
  });
  const value = await page.window.palomire.invoke('set_window_title', { title: 'Inbox', skip: undefined });
  assert.deepEqual(JSON.parse(JSON.stringify(value)), { echoed: { title: 'Inbox' } });
  assert.deepEqual(page.requests()[0], { cmd: 'set_window_title', key: KEY, args: { title: 'Inbox' } });
  await page.window.palomire.invoke('save_current_url');
  assert.deepEqual(page.requests()[1].args, {});
  await assert.rejects(page.window.palomire.invoke('fail'), (e) => e === 'Command fail not allowed by ACL');
  await assert.rejects(page.window.palomire.invoke(42), (e) => e === 'command must be a string');
  await page.window.palomire.invoke('bytes', new Uint8Array([1, 2, 3]));
  assert.deepEqual(page.requests().at(-1), { cmd: 'bytes', key: KEY, bytes: [1, 2, 3] });
});

test('page script cannot replace the bridge or read the key', async () => {
  const page = makePage();
  // Hooks a hostile page could set before calling into the bridge.
  page.run(`
    window.seen = [];
    const record = (v) => {
      try {
        if (Array.isArray(v)) { for (const x of v) window.seen.push(String(x)); }
        else window.seen.push(String(v));
      } catch (e) {}
    };
    const originalStringify = JSON.stringify;
    JSON.stringify = function (...a) { const s = originalStringify.apply(this, a); record(s); return s; };
    Object.prototype.toJSON = function () { record(Object.values(this)); return this; };
    String.prototype.concat = function (...a) { record(this + a.join('')); return this + a.join(''); };
    Array.prototype.join = function () { record(this); return ''; };
    window.palomire = { invoke: () => 'replaced' };
    try { delete window.palomire; } catch (e) {}
    try { window.palomire.invoke = () => 'replaced'; } catch (e) {}
  `);
  assert.notEqual(page.run('window.palomire.invoke("x", { a: 1 })'), 'replaced');
  await tick();
  const seen = Array.from(page.run('window.seen')).join('\n');
  assert.ok(!seen.includes(KEY), 'a page hook saw the key');
  assert.equal(page.requests()[0].key, KEY);
  for (const name of ['invoke', 'listen', 'emit', 'emitTo', 'Channel']) {
    assert.ok(!String(page.window.palomire[name]).includes(KEY), `${name}'s source shows the key`);
  }
  assert.ok(!String(page.window.__palomireBridge.receive).includes(KEY));
  assert.ok(Object.isFrozen(page.window.palomire));
});

test('listen registers a page callback, delivers events to it and unlistens', async () => {
  let nextId = 40;
  const page = makePage({ answer: (r) => (r.cmd === 'plugin:event|listen' ? ++nextId : null) });
  const got = [];
  const unlisten = await page.window.palomire.listen('deeplink', (e) => got.push(e));
  const listen = page.requests()[0];
  assert.equal(listen.cmd, 'plugin:event|listen');
  assert.equal(listen.args.event, 'deeplink');
  assert.equal(typeof listen.args.handler, 'number');

  const deliver = (handler) => page.window.__palomireBridge.receive(JSON.stringify(
      { type: 'event', handler, event: 'deeplink', id: 41, payload: ['palomire://x'] }));
  deliver(listen.args.handler);
  deliver(listen.args.handler + 1000);  // someone else's callback: ignored
  assert.equal(got.length, 1);
  assert.deepEqual(JSON.parse(JSON.stringify(got[0])), { event: 'deeplink', id: 41, payload: ['palomire://x'] });

  await unlisten();
  assert.deepEqual(page.requests()[1], { cmd: 'plugin:event|unlisten', key: KEY, args: { event: 'deeplink', eventId: 41 } });
  deliver(listen.args.handler);
  assert.equal(got.length, 1, 'delivered after unlisten');

  await page.window.palomire.emit('ping', { n: 1 });
  await page.window.palomire.emitTo('label-2', 'ping', 2);
  assert.deepEqual(page.requests()[2].args, { event: 'ping', payload: { n: 1 } });
  assert.deepEqual(page.requests()[3].args, { target: 'label-2', event: 'ping', payload: 2 });
});

// Each reload runs the script in a new document; a message meant for the old one's callback 1
// must not find the new one's callback 1.
test('callback and channel ids of one document are not those of the next', async () => {
  const firstIds = [];
  for (let i = 0; i < 3; ++i) {
    const page = makePage({ answer: () => 7 });
    await page.window.palomire.listen('e', () => {});
    const channel = new page.window.palomire.Channel();
    const handler = page.requests()[0].args.handler;
    assert.ok(Number.isInteger(handler) && handler >= 1 && channel.id > handler);
    assert.ok(channel.id < 2 ** 32, 'a channel id is a 32-bit number');
    firstIds.push(handler);
  }
  assert.equal(new Set(firstIds).size, firstIds.length, `ids repeat: ${firstIds}`);
});

test('a channel hands its messages to onmessage in index order, fetching the large ones', async () => {
  const page = makePage({
    answer: (r) => (r.cmd === 'plugin:__bridge|fetch_channel_data' ? { big: r.args.index } : null),
  });
  const got = [];
  const channel = new page.window.palomire.Channel((m) => got.push(JSON.parse(JSON.stringify(m))));
  await page.window.palomire.invoke('plugin:updater|download', { onEvent: channel });
  assert.equal(page.requests()[0].args.onEvent, `__CHANNEL__:${channel.id}`);

  const push = (index, extra) => page.window.__palomireBridge.receive(
      JSON.stringify({ type: 'channel', id: channel.id, index, ...extra }));
  push(1, { payload: 'second' });
  assert.deepEqual(got, [], 'delivered before its predecessor');
  push(0, { payload: 'first' });
  push(2, { fetch: true });
  push(3, { payload: 'fourth' });
  assert.deepEqual(got, ['first', 'second']);
  await tick();
  await tick();
  assert.deepEqual(got, ['first', 'second', { big: 2 }, 'fourth']);
  assert.deepEqual(page.requests()[1].args, { id: channel.id, index: 2 });
});

test('a request the program never answers rejects with "no reply"', async () => {
  const page = makePage({ answer: () => NO_ANSWER });
  await assert.rejects(page.window.palomire.invoke('set_window_title', { title: 'x' }),
                       (e) => e === 'no reply');
});

test('the OS facts are a frozen global', () => {
  const page = makePage();
  const facts = page.window.__PALOMIRE_OS_INFO__;
  assert.ok(Object.isFrozen(facts));
  assert.deepEqual(Object.keys(facts), ['eol', 'type', 'platform', 'family', 'version', 'arch', 'exeExtension']);
  assert.equal(facts.type, process.platform === 'win32' ? 'windows' : 'linux');
  page.run('try { window.__PALOMIRE_OS_INFO__ = {}; } catch (e) {}');
  assert.equal(page.window.__PALOMIRE_OS_INFO__, facts);
});

function clickOn(page, element) {
  let prevented = false;
  page.bodyListeners.click({ target: element, preventDefault: () => { prevented = true; } });
  return prevented;
}

function link(href, target, child = true, download = false) {
  const a = { tagName: 'A', href, target, parentElement: null,
              hasAttribute: (name) => name === 'download' && download };
  if (!child) return { clicked: a };
  const span = { tagName: 'SPAN', parentElement: a };
  return { clicked: span };
}

test('link clicks with target _blank and an allowed prefix go to the open command', async () => {
  const cases = [
    ['https://example.com/a', '_blank', true],
    ['http://example.com/', '_blank', true],
    ['mailto:someone@example.com', '_blank', true],
    ['tel:0123', '_blank', true],
    ['https://example.com/a', '', false],
    ['https://example.com/a', '_self', false],
    ['file:///etc/passwd', '_blank', false],
    ['javascript:alert(1)', '_blank', false],
    ['', '_blank', false],
    // A download of another origin goes where a new-window link goes; the client's own is the
    // engine's download.
    ['https://example.com/f.bin', '', true, true],
    ['https://client.example/palomire/web/f.bin', '', false, true],
    ['file:///etc/passwd', '', false, true],
  ];
  for (const [href, target, opens, download = false] of cases) {
    const page = makePage();
    const prevented = clickOn(page, link(href, target, true, download).clicked);
    await tick();
    assert.equal(prevented, opens, `${href} ${target}`);
    const opened = page.requests().filter((r) => r.cmd === 'plugin:shell|open');
    assert.deepEqual(opened.map((r) => r.args), opens ? [{ path: href }] : [], `${href} ${target}`);
  }
  // A click outside any link is left alone.
  const page = makePage();
  assert.equal(clickOn(page, { tagName: 'DIV', parentElement: null }), false);
});

test('the link-click script waits for the document when it is still loading', async () => {
  const page = makePage({ readyState: 'loading' });
  assert.equal(page.bodyListeners.click, undefined);
  page.documentListeners.DOMContentLoaded();
  assert.equal(clickOn(page, link('https://example.com', '_blank', false).clicked), true);
});

test('Notification is replaced: permission granted and read-only, notifications go to the program', async () => {
  let permissionAnswer = 'granted';
  const page = makePage({
    answer: (r) => {
      if (r.cmd === 'plugin:notification|request_permission') return permissionAnswer;
      if (r.cmd === 'plugin:notification|notify' && r.args.options.title === 'refused') throw 'no daemon';
      return null;
    },
  });
  const N = page.window.Notification;
  assert.equal(N.permission, 'granted');
  page.run('try { Notification.permission = "denied"; } catch (e) {}');
  assert.equal(N.permission, 'granted');
  page.run('try { window.Notification = function () {}; } catch (e) {}');
  assert.equal(page.window.Notification, N);

  const shown = [];
  const n = page.run(`const n = new Notification('Anna', { body: 'Hi', icon: 'a.png', tag: 't' }); n`);
  n.onshow = () => shown.push('show');
  await tick();
  assert.deepEqual(shown, ['show']);
  assert.equal(n.title, 'Anna');
  assert.deepEqual(page.requests()[0], {
    cmd: 'plugin:notification|notify', key: KEY,
    args: { options: { title: 'Anna', body: 'Hi', silent: false, icon: 'a.png' } },
  });

  const errors = [];
  const refused = page.run(`new Notification('refused')`);
  refused.addEventListener('error', () => errors.push('error'));
  await tick();
  assert.deepEqual(errors, ['error']);
  assert.throws(() => page.run('new Notification()'));

  const answers = [];
  assert.equal(await N.requestPermission((p) => answers.push(p)), 'granted');
  permissionAnswer = 'prompt';
  assert.equal(await N.requestPermission(), 'default');
  assert.deepEqual(answers, ['granted']);
});

// The Windows page: the engine runs every document-start script in every frame, and the bridge
// travels as web messages whose answers come back as messages with the request's number.
function makeWebMessagePage({ top = true, origin = dump.client_origin, answer = () => null } = {}) {
  const sent = [];
  const listeners = [];
  const sandbox = {
    console, EventTarget, Event, setTimeout, URL,
    location: { origin, href: origin + '/palomire/web/' },
    chrome: {
      webview: {
        postMessage(text) {
          sent.push(text);
          const request = JSON.parse(text);
          let envelope;
          try { envelope = { ok: true, value: answer(request) ?? null }; }
          catch (error) { envelope = { ok: false, error: String(error) }; }
          // As the program answers: the number leads, the engine delivers the message later.
          const reply = { type: 'reply', id: request.id, ...envelope };
          setImmediate(() => { for (const fn of listeners) fn({ data: reply }); });
        },
        addEventListener(type, fn) { if (type === 'message') listeners.push(fn); },
      },
    },
    document: { readyState: 'complete', body: { addEventListener() {} }, addEventListener() {} },
  };
  const context = vm.createContext(sandbox);
  vm.runInContext('globalThis.window = globalThis;', context);
  // A child frame's window is not its top.
  vm.runInContext(top ? 'window.top = window;' : 'window.top = {};', context);
  for (const script of dump.web_message_scripts) vm.runInContext(script, context);
  return { sent, run: (code) => vm.runInContext(code, context) };
}

test('over web messages, answers find their request by its number', async () => {
  const page = makeWebMessagePage({ answer: (r) => ({ cmd: r.cmd }) });
  const [a, b] = await page.run(`Promise.all([window.palomire.invoke('first'),
                                              window.palomire.invoke('second', { n: 1 })])`);
  assert.deepEqual(JSON.parse(JSON.stringify([a, b])), [{ cmd: 'first' }, { cmd: 'second' }]);
  assert.equal(page.sent.length, 2);
  for (const text of page.sent) {
    assert.match(text, /^\{"id":[1-9][0-9]{0,14},"cmd":"[a-z]+","key":"/);
    assert.equal(JSON.parse(text).key, KEY);
  }
  assert.equal(page.run('window.__PALOMIRE_SHELL__.version'), '2.12.2');
});

test('in a child frame or a page of another origin the scripts do nothing', () => {
  for (const frame of [{ top: false }, { top: false, origin: 'https://ads.example' },
                       { top: true, origin: 'https://ads.example' }]) {
    const page = makeWebMessagePage(frame);
    assert.equal(page.run('typeof window.palomire'), 'undefined', JSON.stringify(frame));
    assert.equal(page.run('typeof window.__palomireBridge'), 'undefined');
    assert.equal(page.run('typeof window.__PALOMIRE_SHELL__'), 'undefined');
    assert.equal(page.run('typeof window.__PALOMIRE_OS_INFO__'), 'undefined');
    assert.equal(page.sent.length, 0);
  }
});
