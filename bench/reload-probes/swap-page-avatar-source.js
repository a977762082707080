// Once the page has loaded, points the page's own dashboard avatar at another SVG from the
// portal: an image from an address again, only a different one.
window.addEventListener('load', () => {
  for (const img of document.querySelectorAll('.sa-dash-avatar')) img.src = '/avatar.svg?other';
});
