import { readFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, resolve, sep } from "node:path";

// Serves the built UI over loopback the way the host's scheme does: unknown paths fall back to
// the entry page, every answer carries the build's content-security policy. (The host's own
// lookup rules are tested on the native side; this only has to behave like them for the app.)

const CONTENT_TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".mjs": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".json": "application/json",
};

export interface StaticServer {
  url: string;
  csp: string;
  close(): Promise<void>;
}

function decodePath(raw: string): string {
  try {
    return decodeURIComponent(raw);
  } catch {
    return "/index.html";
  }
}

// Request path → file in the build, or null for the entry page.
function lookup(root: string, urlPath: string): string | null {
  let key = decodePath(urlPath.split("?")[0]);
  if (key.endsWith("/")) {
    key = key.slice(0, -1);
  }
  if (key === "" || key.includes("\0")) {
    return null;
  }
  const file = normalize(join(root, key));
  return file.startsWith(root + sep) ? file : null;
}

async function readCandidate(file: string | null): Promise<{ file: string; body: Buffer } | null> {
  if (file === null) {
    return null;
  }
  for (const candidate of [file, `${file}.html`, join(file, "index.html")]) {
    try {
      return { file: candidate, body: await readFile(candidate) };
    } catch {
      // next fall-back
    }
  }
  return null;
}

export async function startStaticServer(dir: string): Promise<StaticServer> {
  const root = resolve(dir);
  const csp = readFileSync(join(root, "csp.txt"), "utf8").trim();
  const entry = join(root, "index.html");
  const server: Server = createServer((request, response) => {
    void (async () => {
      const found = (await readCandidate(lookup(root, request.url ?? "/"))) ?? {
        file: entry,
        body: await readFile(entry),
      };
      response.writeHead(200, {
        "Content-Type": CONTENT_TYPES[extname(found.file)] ?? "text/html",
        "Content-Security-Policy": csp,
        "Cache-Control": "no-store",
      });
      response.end(found.body);
    })().catch((error: unknown) => {
      response.writeHead(500);
      response.end(String(error));
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    csp,
    close: () =>
      new Promise<void>((resolve, reject) => {
        server.closeAllConnections();
        server.close((error) => (error ? reject(error) : resolve()));
      }),
  };
}
