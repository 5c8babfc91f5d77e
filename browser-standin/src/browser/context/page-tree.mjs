// The children of a node in the tree as the page draws it: a shadow root's
// instead of the host's own, and a slot's assigned nodes (its fallback
// content when none is assigned). It runs inside the page: it is sent there
// as text beside the collector (page-collect.mjs), which hands it to the
// finders of controls and of text, so it uses nothing from this module's scope.
export function drawnChildren(node) {
  if (node.shadowRoot) return node.shadowRoot.childNodes;
  if (node.localName === 'slot') {
    const assigned = node.assignedNodes({ flatten: true });
    return assigned.length ? assigned : node.childNodes;
  }
  return node.childNodes;
}
