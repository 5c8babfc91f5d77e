// Holds every window a page opens (window.open, a link or a form with a
// target) before its first request, until the application has judged it.
// Chromium starts each new tab paused, since the driver asks it to wait for a
// debugger at each new target, and the driver lets the tab and its page go at
// once (Runtime.runIfWaitingForDebugger on their sessions). This gate sits
// between the driver and the browser's pipe and keeps those releases until the
// tab's page has been announced (the driver attaches to it as it releases the
// tab): a page with no opener goes on at once; one that a page opened goes on
// only when judge(targetInfo, sessionId) says so. A window refused is let go
// too, since a window that shares its opener's renderer holds the opener's
// scripts while it waits, but only after the judge has fenced it (none of its
// requests leaves), and refused(targetInfo) then closes it. Everything else
// passes untouched; a message is looked at only by its start.
const ATTACHED = '{"method":"Target.attachedToTarget"';
const DETACHED = '{"method":"Target.detachedFromTarget"';
const RELEASE = '{"method":"Runtime.runIfWaitingForDebugger"';

export class PopupGate {
  #inner;
  #judge;
  #refused;
  // The sessions of new tabs and of their pages -> the tab's record:
  // { held: releases kept, page: the page's targetInfo, allowed: the verdict }.
  #tabs = new Map();

  // inner: the transport to the browser; judge(targetInfo, sessionId) ->
  // Promise of whether the window that a page opened may load.
  constructor(inner, { judge, refused }) {
    this.#inner = inner;
    this.#judge = judge;
    this.#refused = refused;
    inner.onmessage = (message) => this.#received(message);
    inner.onclose = () => this.onclose?.();
  }

  send(message) {
    if (message.startsWith(RELEASE) && this.#tabs.size > 0) {
      const tab = this.#tabs.get(JSON.parse(message).sessionId);
      if (tab) {
        if (tab.allowed === undefined || (tab.allowed === false && !tab.fenced)) {
          tab.held.push(message);
          return;
        }
      }
    }
    this.#inner.send(message);
  }

  close() {
    this.#inner.close();
  }

  #received(message) {
    if (message.startsWith(ATTACHED)) {
      const { params, sessionId: parent } = JSON.parse(message);
      const { targetInfo } = params;
      if (params.waitingForDebugger && targetInfo.type === 'tab') {
        this.#tabs.set(params.sessionId, { held: [], page: undefined, allowed: undefined });
      } else if (targetInfo.type === 'page' && this.#tabs.has(parent) && !this.#tabs.get(parent).page) {
        const tab = this.#tabs.get(parent);
        tab.page = targetInfo;
        this.#tabs.set(params.sessionId, tab);
        // The driver knows the page's session before it is judged.
        this.onmessage?.(message);
        this.#decide(tab, params.sessionId);
        return;
      }
    } else if (message.startsWith(DETACHED) && this.#tabs.size > 0) {
      this.#tabs.delete(JSON.parse(message).params.sessionId);
    }
    this.onmessage?.(message);
  }

  async #decide(tab, sessionId) {
    let allowed = !tab.page.openerId;
    let fenced = true;
    if (!allowed) {
      try {
        allowed = await this.#judge(tab.page, sessionId);
      } catch {
        // A window that could not be judged or fenced is never let go.
        fenced = false;
      }
    }
    tab.allowed = allowed;
    tab.fenced = fenced;
    const held = tab.held.splice(0);
    if (allowed || fenced) for (const message of held) this.#inner.send(message);
    if (!allowed) this.#refused(tab.page);
  }
}
