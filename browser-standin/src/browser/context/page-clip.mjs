// The one clip of the page description: a text with its runs of white space
// made single and its ends trimmed, cut to max characters with an ellipsis.
// It runs inside the page: it is sent there as text beside the collector
// (page-collect.mjs), which hands it to the finders of controls and of text,
// so it uses nothing from this module's scope.
export function clipText(text, max = 80) {
  const clean = (text ?? '').replace(/\s+/g, ' ').trim();
  return clean.length > max ? `${clean.slice(0, max - 1)}…` : clean;
}
