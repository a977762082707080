// Once the page has loaded, puts a new image element with a data address where the page's
// own dashboard avatar was; the page's element is left to go with its document.
window.addEventListener('load', () => {
  for (const img of document.querySelectorAll('.sa-dash-avatar')) {
    const fresh = document.createElement('img');
    fresh.className = img.className;
    fresh.alt = img.alt;
    fresh.src = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
    img.replaceWith(fresh);
  }
});
