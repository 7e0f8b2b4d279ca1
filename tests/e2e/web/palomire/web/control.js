// Remote control of the test client: the e2e test puts a script at /ctl/cmd/<page id> on this
// page's own server, the page runs it and reports the result as a request the server logs.
(() => {
  const id = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const ctl = location.origin + '/ctl/';
  // A navigation the command itself started cancels the page's requests in flight (the engine
  // stops the page's loads when a navigation begins, even one that is refused later): a report
  // that did not get through is sent again, a few times. The test takes the first one it sees.
  const report = async (kind, seq, ok, value) => {
    const url = ctl + kind + '?page=' + id + '&seq=' + seq + '&ok=' + (ok ? 1 : 0) + '&v=' +
        encodeURIComponent(JSON.stringify(value === undefined ? null : value));
    for (let attempt = 0; attempt < 20; attempt++) {
      try {
        await fetch(url, { cache: 'no-store' });
        return;
      } catch (e) {
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    }
  };
  report('boot', 0, true, { seen: window.__seenAtStart, href: location.href });
  let done = 0;
  async function step() {
    try {
      const response = await fetch(ctl + 'cmd/' + id, { cache: 'no-store' });
      if (response.ok) {
        const command = await response.json();
        if (command.seq > done) {
          done = command.seq;
          let ok = true;
          let value;
          try {
            value = await (new Function('return (async () => {' + command.js + '\n})()'))();
          } catch (e) {
            ok = false;
            value = String((e && e.message) || e);
          }
          await report('result', command.seq, ok, value);
        }
      }
    } catch (e) {
      // The server may be between route tables; try again.
    }
    setTimeout(step, 25);
  }
  step();
})();
