// Which documents a run may read: a frame is judged by its document's origin,
// not by its address. An about:srcdoc frame, and an about:blank frame that
// another document opened or wrote, carry their creator's origin; a sandboxed
// document's origin is opaque and belongs to nobody the rules can name, so it
// is refused. A blank or srcdoc document with an opaque origin was written by
// the frames around it (a run's own setContent page, say), which are judged
// in its place. The origin is read in a world of its own beside the page's,
// where no script of the page can change what it says.
import { loadProblem } from './nav-rules.mjs';

async function originOf(frame) {
  // puppeteer's isolated realm: the world in which it runs its own queries.
  return frame.isolatedRealm().evaluate(() => self.origin);
}

// The reason the document of one frame may not be read, or undefined.
async function frameProblem(frame, domainsAllowed) {
  const url = frame.url();
  const address = /^https?:/i.test(url) ? loadProblem(url, { domainsAllowed }) : undefined;
  if (address) return `${url}: ${address}`;
  let origin;
  try {
    origin = await originOf(frame);
  } catch (err) {
    return `${url}: its origin could not be read (${err.message})`;
  }
  if (origin === 'null')
    return url === 'about:blank' || url === 'about:srcdoc' ? undefined : `${url}: its document has an opaque origin`;
  const problem = loadProblem(origin, { domainsAllowed });
  return problem && `${url} (a document of ${origin}): ${problem}`;
}

async function firstProblem(frames, domainsAllowed) {
  const problems = await Promise.all(frames.map((frame) => frameProblem(frame, domainsAllowed)));
  return problems.find((problem) => problem !== undefined);
}

// Undefined when the run may read every frame of the page, else the reason.
export async function pageOriginsProblem(page, domainsAllowed) {
  const shown = loadProblem(page.url(), { domainsAllowed });
  if (shown && page.url() !== 'about:blank') return shown;
  const problem = await firstProblem(page.frames(), domainsAllowed);
  return problem && `a frame shows ${problem}`;
}

// Undefined when the run may read the frame and those around it, else the reason.
export async function frameOriginsProblem(frame, domainsAllowed) {
  const line = [];
  for (let at = frame; at; at = at.parentFrame()) line.push(at);
  return firstProblem(line, domainsAllowed);
}
