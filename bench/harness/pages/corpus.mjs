// The benchmark's corpus (bench/corpus/): which pages are measured, in which
// order, and the one small action that the `changes` measurement takes on the
// pages that have one (a field typed into, a tab clicked).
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
  { name: 'docs: nettle', path: '/docs/nettle.html' },
  { name: 'docs: node events', path: '/docs/node-events.html' },
  { name: 'docs: underscore', path: '/docs/underscore.html' },
];
