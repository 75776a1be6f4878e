// Fixture page: tells the core which route it shows, then shows the answer it got back, and
// reports its picture drawn once the core has acknowledged that.
const bridge = window.__PELLWICK__;
window.fixtureAnswer = bridge.invoke('fixture_ready', {path: location.pathname}).then(
    (answer) => {
      document.getElementById('root').textContent = JSON.stringify(answer);
      return bridge.invoke('fixture_answered', {path: location.pathname})
          .catch(() => null)
          .then(() => bridge.ready());
    },
    (error) => {
      document.getElementById('root').textContent = 'error: ' + error;
    });
