// A tiny web server on a loopback port of its own that serves the test
// pages, the way a site offering links would serve them.
import http from 'node:http';
import { once } from 'node:events';

export async function servePages() {
  const pages = new Map();
  const server = http.createServer((request, response) => {
    const html = pages.get(new URL(request.url, 'http://x').pathname);
    if (html === undefined) {
      response.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
      response.end('not found\n');
      return;
    }
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    response.end(html);
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    // host:port, as the browsers' address-space switches take it.
    host: new URL(origin).host,
    // Serves `html` at `path` and returns the page's address.
    add(path, html) {
      pages.set(path, html);
      return origin + path;
    },
    async close() {
      server.closeAllConnections();
      server.close();
      await once(server, 'close');
    },
  };
}

// Text as it may stand in HTML content or in a quoted attribute.
export function escapeHTML(text) {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}
