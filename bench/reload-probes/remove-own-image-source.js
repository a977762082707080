// The same removal on an image of the same address that this script adds at the top of
// the page: the element is the script's, not the page's markup's.
document.addEventListener('DOMContentLoaded', () => {
  const img = document.createElement('img');
  img.width = 40;
  img.height = 40;
  img.src = '/avatar.svg';
  document.body.prepend(img);
  window.addEventListener('load', () => img.removeAttribute('src'));
});
