// Once the page has loaded, takes the source off the dashboard avatar that the page's own
// markup loads (an SVG from the portal). Nothing else.
window.addEventListener('load', () => {
  for (const img of document.querySelectorAll('.sa-dash-avatar')) img.removeAttribute('src');
});
