// The page's report for the start-up benchmark (startup.mjs puts it into the browser's
// page, the shell's bench build into its own): the first contentful paint, the stations
// around it (all on the wall clock: navigation start, index.html received, the document's
// scripts run) and when the sign-in form is usable (the e-mail field and the upgraded
// submit button on screen), in one report to the collector at @PORT@ once the form is.
;(() => {
  let fcp = 0;
  let sent = false;
  const usable = () => {
    const e = document.querySelector('#auth-email.hydrated');
    const b = document.querySelector('#auth-submit-btn.hydrated');
    const f = e && (e.querySelector('input') || (e.shadowRoot && e.shadowRoot.querySelector('input')));
    return f && b && f.getClientRects().length > 0 && b.getClientRects().length > 0;
  };
  const report = () => {
    if (sent || !fcp || !usable()) return;
    sent = true;
    const o = performance.timeOrigin;
    const n = performance.getEntriesByType('navigation')[0] || {};
    fetch('http://127.0.0.1:@PORT@/paint', { method: 'POST', body: JSON.stringify({ fcp: o + fcp, origin: o,
      response: o + (n.responseEnd || 0), ready: n.domContentLoadedEventEnd ? o + n.domContentLoadedEventEnd : 0,
      form: o + performance.now() }) });
  };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (e.name === 'first-contentful-paint') { fcp = e.startTime; report(); }
  }).observe({ type: 'paint', buffered: true });
  new MutationObserver(report).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
})();
