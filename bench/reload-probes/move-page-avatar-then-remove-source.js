// Moves the page's own dashboard avatar out of its badge to the top of the page before it
// has loaded, then takes its source off once the page has loaded.
document.addEventListener('DOMContentLoaded', () => {
  const img = document.querySelector('.sa-dash-avatar');
  if (!img) return;
  document.body.prepend(img);
  window.addEventListener('load', () => img.removeAttribute('src'));
});
