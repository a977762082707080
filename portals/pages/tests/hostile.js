// A page that does what a hostile or broken page could do to the bridge and to its own
// view. The engine tests call these and check that the application stays up and answers.
(function () {
  'use strict';

  // Sends a request text (an object, which gets the call's number put first) straight to
  // the bridge's relay, past the bridge's own checks, and gives the answer as {ok, value}
  // or {ok: false, error}.
  let nextId = 1e9;
  function raw(text) {
    const id = nextId++;
    return new Promise(function (resolve) {
      document.addEventListener('weft:response', function listener(event) {
        const reply = JSON.parse(event.detail);
        if (reply.id !== id) return;
        document.removeEventListener('weft:response', listener);
        resolve(reply.ok ? { ok: true, value: reply.value } : { ok: false, error: reply.error });
      });
      document.dispatchEvent(new CustomEvent('weft:request', { detail: '{"id":' + id + ',' + text.slice(1) }));
    });
  }

  function settle(promise) {
    return promise.then(function (value) { return { ok: true, value: value }; },
                        function (error) { return { ok: false, error: String(error && error.message || error) }; });
  }

  function invoke(cmd, args) { return settle(window.__WEFT__.invoke(cmd, args)); }

  function nested(depth) { return '['.repeat(depth) + ']'.repeat(depth); }

  window.__hostile = {
    // JSON nested 100 000 deep, through the bridge and past it, for a granted command and
    // for a refused one.
    deepJson: async function () {
      let deep = [];
      for (let i = 0; i < 100000; ++i) deep = [deep];
      return {
        viaBridge: await invoke('window.inner_size', { a: deep }),
        granted: await raw('{"cmd":"window.inner_size","args":{"a":' + nested(100000) + '}}'),
        refused: await raw('{"cmd":"switch_portal","args":{"portal":' + nested(100000) + '}}'),
      };
    },
    // A 50 MB string argument, through the bridge and past it.
    hugeString: async function () {
      const huge = 'x'.repeat(50 * 1024 * 1024);
      return {
        viaBridge: await invoke('window.inner_size', { text: huge }),
        direct: await raw('{"cmd":"window.inner_size","args":{"text":"' + huge + '"}}'),
      };
    },
    // Lone halves of surrogate pairs: escaped by the bridge's JSON, raw past it.
    invalidUtf16: async function () {
      return {
        argument: await invoke('window.inner_size', { text: 'a\ud800b' }),
        command: await invoke('window.inner_\udc00size', {}),
        raw: await raw('{"cmd":"window.inner_size","args":{"text":"a\ud800b"}}'),
        rawCommand: await raw('{"cmd":"window.inner_\ud800size"}'),
      };
    },
    // 10 000 calls without waiting for any: how many answered, and how.
    manyCalls: async function () {
      const calls = [];
      for (let i = 0; i < 10000; ++i) calls.push(invoke('window.scale_factor', {}));
      const answers = await Promise.all(calls);
      return {
        answered: answers.length,
        ok: answers.filter(function (a) { return a.ok; }).length,
      };
    },
    // Commands that do not exist, commands a portal page may not call, and garbage.
    unknownAndRefused: async function () {
      return [
        await invoke('no.such_command', {}),
        await invoke('switch_portal', { portal: 'pay' }),
        await invoke('broadcast_ecosystem_logout', {}),
        await invoke('window.set_fullscreen', { fullscreen: true }),
        await raw('{"cmd":"window.inner_size","args":{"a":}}'),
        await raw('{"cmd":"window.inner_size","args":{},"extra":1}'),
      ].map(function (a) { return a.ok ? 'ok' : a.error; });
    },
    // Reloads and navigates itself `count` times, calling the bridge on every load without
    // waiting, so that answers arrive for pages already gone.
    loop: function (count) {
      sessionStorage.setItem('loopsLeft', String(count));
      location.reload();
    },
  };

  const left = Number(sessionStorage.getItem('loopsLeft') || 0);
  if (left > 0) {
    // The last looping page still reads as done until its reload takes it away.
    window.__hostileLooping = true;
    sessionStorage.setItem('loopsLeft', String(left - 1));
    for (let i = 0; i < 20; ++i) window.__WEFT__.invoke('window.inner_size', {}).catch(function () {});
    if (left % 2) location.reload();
    else location.assign(location.pathname + '?loop=' + left);
  }
})();
