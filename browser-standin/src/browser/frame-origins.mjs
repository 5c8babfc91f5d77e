// Which documents a run may read: a frame is judged by its document's origin
// as Chromium holds it, not by its address. An about:srcdoc frame, and an
// about:blank frame that another document opened or wrote, carry their
// creator's origin; a sandboxed document's origin is opaque and belongs to
// nobody the rules can name, so it is refused; only an untouched blank
// document (about:blank with an opaque origin) holds nothing to read.
import { loadProblem } from './nav-rules.mjs';

const sessions = new WeakMap();

function sessionOf(page) {
  let session = sessions.get(page);
  if (!session) {
    session = page.createCDPSession();
    sessions.set(page, session);
  }
  return session;
}

function flatten(node, parents = [], out = new Map()) {
  out.set(node.frame.id, { frame: node.frame, parents });
  for (const child of node.childFrames ?? []) flatten(child, [...parents, node.frame.id], out);
  return out;
}

// The reason the document of one frame may not be read, or undefined.
function originProblem({ url, securityOrigin }, domainsAllowed) {
  const opaque = securityOrigin === undefined || securityOrigin === '' || securityOrigin === 'null' || securityOrigin === '://';
  if (opaque) return url === 'about:blank' ? undefined : `its document (${url}) has an opaque origin`;
  const address = /^https?:/i.test(url) ? loadProblem(url, { domainsAllowed }) : undefined;
  return address ?? loadProblem(securityOrigin, { domainsAllowed });
}

// The frame tree of page: frame id -> { frame: { id, url, securityOrigin }, parents }.
async function frameTree(page) {
  const session = await sessionOf(page);
  return flatten((await session.send('Page.getFrameTree')).frameTree);
}

// Undefined when the run may read every frame of the page, else the reason.
export async function pageOriginsProblem(page, domainsAllowed) {
  for (const { frame } of (await frameTree(page)).values()) {
    const problem = originProblem(frame, domainsAllowed);
    if (problem) return `a frame shows ${frame.url}: ${problem}`;
  }
  return undefined;
}

// Undefined when the run may read the frame (puppeteer's) and those around it, else the reason.
export async function frameOriginsProblem(page, frame, domainsAllowed) {
  const tree = await frameTree(page);
  // puppeteer keeps a frame's protocol id as _id.
  const found = tree.get(frame._id);
  if (!found) return 'the frame has gone';
  for (const id of [...found.parents, found.frame.id]) {
    const problem = originProblem(tree.get(id).frame, domainsAllowed);
    if (problem) return `${tree.get(id).frame.url}: ${problem}`;
  }
  return undefined;
}
