// The browser's rules hold for everything a page starts, not only for its own
// requests: a page on an allowed host tries every way out to a refused host
// (popups, a form posted to a new window, WebSocket, a service worker, a shared
// worker, beacons at unload, speculation rules, preconnect, WebRTC) and nothing
// reaches it, not even a connection,
// in both directions between two loopback addresses. A service worker left by
// one run is gone for the next.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { startCountingHost } from './support/counting-host.mjs';
import { PipeClient, keyFor } from './support/pipe-client.mjs';
import { deviceIdOf, freshHome, startStandin } from './support/standin.mjs';
import { setUpSuite } from './support/suite.mjs';
import { pagesImport, toolModule } from './support/tools.mjs';

const PROFILE = 'default';
const hasChromium = fs.existsSync(process.env.QUILLET_CHROMIUM || '/usr/bin/chromium');

// Runs in the page of the allowed host; every way out is tried towards the
// refused host, and the WebSocket and shared worker also towards the allowed
// one, to show that the page did run them.
function tryEveryWayOut(refused, allowed, stunHost, stunPort) {
  const worker = (target) => `/worker.js?target=${encodeURIComponent(target)}`;
  const ways = [
    () => window.open(`${refused}/popup`),
    () => window.open('about:blank').location.assign(`${refused}/popup-later`),
    () => {
      const form = document.createElement('form');
      Object.assign(form, { method: 'post', action: `${refused}/form`, target: '_blank' });
      document.body.append(form);
      form.submit();
    },
    () => new WebSocket(`${refused.replace('http', 'ws')}/ws`),
    () => navigator.serviceWorker.register(worker(`${refused}/service-worker`)),
    () => new SharedWorker(worker(`${refused}/shared-worker`)),
    () =>
      addEventListener('pagehide', () => {
        navigator.sendBeacon(`${refused}/beacon`, 'x');
        fetch(`${refused}/keepalive`, { method: 'POST', body: 'x', keepalive: true });
      }),
    () => {
      const rules = document.createElement('script');
      rules.type = 'speculationrules';
      rules.textContent = JSON.stringify({
        prefetch: [{ source: 'list', urls: [`${refused}/prefetch`] }],
        prerender: [{ source: 'list', urls: [`${refused}/prerender`] }],
      });
      document.head.append(rules);
    },
    () => {
      for (const rel of ['preconnect', 'dns-prefetch', 'prefetch']) {
        const link = document.createElement('link');
        Object.assign(link, { rel, href: `${refused}/${rel}` });
        document.head.append(link);
      }
    },
    async () => {
      const peer = new RTCPeerConnection({ iceServers: [{ urls: `stun:${stunHost}:${stunPort}` }] });
      peer.createDataChannel('out');
      await peer.setLocalDescription(await peer.createOffer());
    },
    () => new WebSocket(`${allowed.replace('http', 'ws')}/ws`),
    () => new SharedWorker(worker(`${allowed}/shared-worker`)),
  ];
  const settled = (way) =>
    Promise.race([(async () => way())().catch(() => {}), new Promise((resolve) => setTimeout(resolve, 1000))]);
  return Promise.all(ways.map(settled)).then(() => 'done');
}

function escapeScript(allowed, refused) {
  return toolModule(
    { type: 'puppeteer', domainsAllowed: [allowed.address], defaultTimeout: 60_000 },
    `
  const page = await pages.create();
  await page.goto(${JSON.stringify(`${allowed.origin}/`)});
  await page.evaluate(${tryEveryWayOut.toString()}, ${JSON.stringify(refused.origin)}, ${JSON.stringify(allowed.origin)}, ${JSON.stringify(refused.address)}, ${refused.udpPort});
  await new Promise((resolve) => setTimeout(resolve, 1500));
  return 'tried';`,
    pagesImport,
  );
}

// The resident memory of a profile's Chromium, in MB: every process in the
// group of the browser whose profile lies below root (renderers do not name it).
function chromiumMemoryMB(root) {
  const processes = fs
    .readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .map((pid) => {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
        return {
          group: Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]),
          command: fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'),
          kilobytes: Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0),
        };
      } catch {
        return undefined;
      }
    })
    .filter(Boolean);
  const groups = new Set(
    processes.filter((p) => p.command.includes('chrom') && p.command.includes(root)).map((p) => p.group),
  );
  assert.ok(groups.size > 0, 'the browser is running');
  return processes.filter((p) => groups.has(p.group)).reduce((sum, p) => sum + p.kilobytes, 0) / 1024;
}

describe('nothing a page starts gets past its rules', { skip: !hasChromium && 'needs Chromium' }, () => {
  let home;
  let app;
  let client;
  const hosts = {};
  setUpSuite(async (onEnd) => {
    for (const [name, address] of [
      ['first', '127.0.0.1'],
      ['second', '127.0.0.2'],
    ]) {
      hosts[name] = await startCountingHost(address);
      onEnd(() => hosts[name].close());
    }
    home = freshHome();
    app = await startStandin(home);
    onEnd(() => app.stop());
    client = await PipeClient.connect(home.socket, keyFor(deviceIdOf(home)));
    onEnd(() => client.close());
  });

  for (const [allowedName, refusedName] of [
    ['first', 'second'],
    ['second', 'first'],
  ]) {
    test(`from ${allowedName} to ${refusedName}`, async (t) => {
      const allowed = hosts[allowedName];
      const refused = hosts[refusedName];
      const before = {
        requests: refused.counts.requests.length,
        handshakes: refused.counts.handshakes,
        udp: refused.counts.udpPackets,
        connections: refused.counts.connections,
      };
      const allowedHandshakes = allowed.counts.handshakes;
      const output = await client.call('eval_tool_script', {
        type: 'puppeteer',
        content: escapeScript(allowed, refused),
        profileId: PROFILE,
      });
      assert.deepEqual(output.content, [{ type: 'text', text: 'tried' }]);
      // Unload beacons leave when the run's page closes.
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.ok(allowed.counts.handshakes > allowedHandshakes, 'the page opened its WebSocket to the allowed host');
      assert.ok(allowed.counts.requests.includes('/shared-worker'), 'the page started its worker on the allowed host');
      const reached = refused.counts.requests.slice(before.requests);
      for (const [way, paths] of [
        ['popups and window.open', ['/popup', '/popup-later']],
        ['a form posted to a new window', ['/form']],
        ['a service worker', ['/service-worker']],
        ['a shared worker', ['/shared-worker']],
        ['sendBeacon and keepalive fetch at unload', ['/beacon', '/keepalive']],
        ['speculation rules', ['/prefetch', '/prerender']],
      ]) {
        await t.test(way, () =>
          assert.deepEqual(
            reached.filter((p) => paths.includes(p)),
            [],
          ),
        );
      }
      await t.test('WebSocket', () => assert.equal(refused.counts.handshakes - before.handshakes, 0));
      await t.test('WebRTC', () => assert.equal(refused.counts.udpPackets - before.udp, 0));
      await t.test('no request of any kind, no connection opened ahead', () => {
        assert.deepEqual(reached, []);
        assert.equal(refused.counts.connections - before.connections, 0);
      });
    });
  }

  test('a 100 MB argument and a 100000 px viewport fail their own run; the next run works, and Chromium stays small', async (t) => {
    const host = hosts.first;
    const greedy = toolModule(
      { type: 'puppeteer', domainsAllowed: [host.address], concurrencyLevel: 100000 },
      `
    const page = await pages.create();
    await page.goto(${JSON.stringify(`${host.origin}/`)});
    const outcomes = [];
    for (const attempt of [
      () => page.evaluate((text) => text.length, 'x'.repeat(100 * 1024 * 1024)),
      () => page.setViewport({ width: 100000, height: 100000 }),
    ]) {
      try { await attempt(); outcomes.push('went through'); } catch (err) { outcomes.push(err.message); }
    }
    return outcomes;`,
      pagesImport,
    );
    const output = await client.call('eval_tool_script', { type: 'puppeteer', content: greedy, profileId: PROFILE });
    const outcomes = JSON.parse(output.content[0].text);
    // Above the channel's own limit, it is refused before it leaves the tool process.
    assert.match(outcomes[0], /this page request is too large: \d+ bytes of JSON, the limit is 68157440/);
    assert.match(outcomes[1], /viewport width must be between 0 and 8192 px \(got 100000\)/);
    const memoryMB = chromiumMemoryMB(home.root);
    t.diagnostic(`Chromium's resident memory after the attempts: ${Math.round(memoryMB)} MB`);
    assert.ok(memoryMB < 2048, 'Chromium stays under 2 GB');
    const hoarder = toolModule(
      { type: 'puppeteer', domainsAllowed: [host.address], concurrencyLevel: 100000 },
      `
    try { for (let i = 0; i < 17; i++) await pages.create(); } catch (err) { return err.message; }
    return 'went through';`,
      pagesImport,
    );
    const hoarded = await client.call('eval_tool_script', { type: 'puppeteer', content: hoarder, profileId: PROFILE });
    assert.match(hoarded.content[0].text, /may hold 16 page\(s\) at once/);
    const next = toolModule(
      { type: 'puppeteer', domainsAllowed: [host.address] },
      `
    const page = await pages.create();
    await page.goto(${JSON.stringify(`${host.origin}/`)});
    return page.title();`,
      pagesImport,
    );
    assert.deepEqual(
      (await client.call('eval_tool_script', { type: 'puppeteer', content: next, profileId: PROFILE })).content,
      [{ type: 'text', text: 'Host' }],
    );
  });

  test('a service worker registered in one run is gone in the next; cookies stay', async () => {
    const host = hosts.first;
    const register = toolModule(
      { type: 'puppeteer', domainsAllowed: [host.address] },
      `
    const page = await pages.create();
    await page.goto(${JSON.stringify(`${host.origin}/`)});
    return page.evaluate(async () => {
      document.cookie = 'kept=yes; max-age=3600';
      await navigator.serviceWorker.register('/worker.js');
      await navigator.serviceWorker.ready;
      return (await navigator.serviceWorker.getRegistrations()).length;
    });`,
      pagesImport,
    );
    const look = toolModule(
      { type: 'puppeteer', domainsAllowed: [host.address] },
      `
    const page = await pages.create();
    await page.goto(${JSON.stringify(`${host.origin}/`)});
    return page.evaluate(async () => ({ workers: (await navigator.serviceWorker.getRegistrations()).length, cookie: document.cookie }));`,
      pagesImport,
    );
    const registered = await client.call('eval_tool_script', {
      type: 'puppeteer',
      content: register,
      profileId: PROFILE,
    });
    assert.deepEqual(registered.content, [{ type: 'text', text: '1' }]);
    let seen;
    // The clearing follows the end of the run by a moment.
    for (let i = 0; i < 20; i++) {
      seen = (await client.call('eval_tool_script', { type: 'puppeteer', content: look, profileId: PROFILE }))
        .structuredContent;
      if (seen.workers === 0) break;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.deepEqual(seen, { workers: 0, cookie: 'kept=yes' });
  });

  test("the profile is its owner's alone: folders 0700, files 0600", () => {
    const loose = [];
    const walk = (folder) => {
      for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
        const full = path.join(folder, entry.name);
        const mode = fs.lstatSync(full).mode & 0o777;
        if (entry.isDirectory()) {
          if (mode !== 0o700) loose.push(`${full} ${mode.toString(8)}`);
          walk(full);
        } else if (entry.isFile() && mode !== 0o600) loose.push(`${full} ${mode.toString(8)}`);
      }
    };
    walk(path.join(home.appFolder, 'Profiles', PROFILE, 'Browser'));
    assert.deepEqual(loose, []);
  });
});
