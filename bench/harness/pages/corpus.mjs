// The benchmark's corpus (bench/corpus/): which pages are measured, in which
// order, and the one small action that the `changes` measurement takes on the
// pages that have one (a field typed into, a tab clicked, a filter chosen),
// and the button that a banner covers, which a click must refuse.
// The documentation pages come twice: as they are, and with their sections
// drawn only when scrolled to (content-visibility: auto, corpus-server.mjs).
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const CORPUS_DIR = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'corpus');

export const CORPUS = [
  { name: 'login', path: '/login.html', action: { sel: '#email', text: 'robin@example.org', says: 'types an e-mail address' } },
  { name: 'shop', path: '/shop.html' },
  { name: 'dashboard', path: '/dashboard.html' },
  { name: 'article', path: '/article.html' },
  { name: 'widgets', path: '/widgets.html', action: { sel: '#tab-sms', says: 'clicks the "Text messages" tab' } },
  { name: 'frames', path: '/frames.html' },
  { name: 'checkout', path: '/checkout.html', action: { frame: '#coupon', sel: '#apply', says: 'applies the coupon in its frame' }, covered: '#place-order' },
  { name: 'invoices', path: '/invoices.html', action: { sel: '#filter-overdue', says: 'filters 120 invoices down to the 20 overdue', bulk: true } },
  { name: 'docs: nettle', path: '/docs/nettle.html' },
  { name: 'docs: node events', path: '/docs/node-events.html' },
  { name: 'docs: underscore', path: '/docs/underscore.html' },
  { name: 'docs: node events, lazily drawn', path: '/docs/node-events.html?content-visibility' },
  { name: 'docs: underscore, lazily drawn', path: '/docs/underscore.html?content-visibility' },
];

// The nine pages the corpus began with: the token bound is for them together.
export const FIRST_NINE = new Set(['login', 'shop', 'dashboard', 'article', 'widgets', 'frames', 'docs: nettle', 'docs: node events', 'docs: underscore']);
