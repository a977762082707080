// Quick Pay: makes payment links for a customer's mobile number and amount.
(function () {
  'use strict';
  const standin = window.__standin;
  const el = standin.el;
  standin.links = [];

  const MOBILE = /^(?:\+?88)?01[3-9]\d{2}[-\s]?\d{6}$/;
  const field = (id) => document.getElementById(id);

  field('link-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const customer = field('pay-customer').value.trim();
    const mobile = field('pay-mobile').value.trim();
    const amount = Number(field('pay-amount').value);
    const error = field('pay-error');
    if (!customer) return void (error.textContent = 'Enter the customer’s name.');
    if (!MOBILE.test(mobile)) return void (error.textContent = 'Enter a mobile number like 01712-345678.');
    if (!(amount > 0)) return void (error.textContent = 'Enter an amount above ৳0.');
    error.textContent = '';

    const id = 'QP-' + Math.random().toString(36).slice(2, 8).toUpperCase();
    const link = {
      id: id,
      url: standin.originOf('pay') + '/l/' + id,
      customer: customer,
      mobile: mobile,
      amount: amount,
      method: field('pay-method').value,
      note: field('pay-note').value.trim(),
    };
    standin.links.unshift(link);
    field('payment-links').prepend(el('li', {},
      el('div', {}, link.customer + ' · ' + link.mobile + ' · ৳' + amount.toLocaleString('en-IN') + ' by ' + link.method),
      el('code', {}, link.url),
      link.note ? el('div', { class: 'muted' }, link.note) : ''));
    field('link-count').textContent = String(standin.links.length);
    event.target.reset();
  });
})();
