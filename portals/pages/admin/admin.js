// Store Admin: the product list and the product editor, which is reached through the
// location hash "#product-edit/<id>".
(function () {
  'use strict';
  const standin = window.__standin;
  const el = standin.el;
  standin.hashchanges = 0;
  standin.editing = null;

  const products = [
    { id: 'P-1042', name: 'জামদানি শাড়ি (Jamdani saree)', price: 4500, stock: 12 },
    { id: 'P-1043', name: 'Cotton panjabi, white', price: 1850, stock: 23 },
    { id: 'P-1044', name: 'নকশি কাঁথা (Nakshi kantha)', price: 3200, stock: 4 },
    { id: 'P-1045', name: 'Leather sandal, Chattogram make', price: 1200, stock: 40 },
    { id: 'P-1046', name: 'সিলেটের চা, ৫০০ গ্রাম (Sylhet tea)', price: 450, stock: 3 },
  ];
  const taka = (n) => '৳' + n.toLocaleString('en-IN');
  const editUrl = (id) => standin.originOf('admin') + '/#product-edit/' + encodeURIComponent(id);

  function renderProducts() {
    const rows = document.getElementById('product-rows');
    rows.replaceChildren(...products.map((p) => el('tr', {},
      el('td', {}, p.id), el('td', {}, p.name), el('td', { class: 'num' }, taka(p.price)),
      el('td', { class: 'num' }, String(p.stock)),
      el('td', {}, el('a', { class: 'edit-link', href: editUrl(p.id) }, 'Edit')))));
    document.getElementById('low-stock').textContent = String(products.filter((p) => p.stock < 5).length);
  }

  const listCard = document.getElementById('products');
  const editor = document.getElementById('product-editor');
  const missing = document.getElementById('editor-missing');
  const form = document.getElementById('editor-form');

  function route() {
    const match = /^#product-edit\/([^/?#]+)/.exec(location.hash);
    if (!match) {
      standin.editing = null;
      editor.hidden = true;
      listCard.hidden = false;
      return;
    }
    let id = match[1];
    try {
      id = decodeURIComponent(id);
    } catch (error) {
      // A malformed escape is shown as it was written.
    }
    const product = products.find((p) => p.id === id);
    standin.editing = id;
    listCard.hidden = true;
    editor.hidden = false;
    document.getElementById('editor-title').textContent = 'Edit product ' + id;
    document.getElementById('editor-status').textContent = '';
    form.hidden = !product;
    missing.hidden = !!product;
    missing.textContent = product ? '' : 'No product with the id ' + id + '.';
    if (product) {
      document.getElementById('edit-name').value = product.name;
      document.getElementById('edit-price').value = product.price;
      document.getElementById('edit-stock').value = product.stock;
    }
  }

  window.handleHash = function () {
    standin.calls.push({ fn: 'handleHash', args: Array.from(arguments), hash: location.hash });
    route();
  };
  window.addEventListener('hashchange', () => {
    standin.hashchanges += 1;
    route();
  });

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const product = products.find((p) => p.id === standin.editing);
    if (!product) return;
    product.name = document.getElementById('edit-name').value.trim() || product.name;
    product.price = Number(document.getElementById('edit-price').value);
    product.stock = Number(document.getElementById('edit-stock').value);
    renderProducts();
    document.getElementById('editor-status').textContent = 'Saved.';
  });

  renderProducts();
  route();
})();
