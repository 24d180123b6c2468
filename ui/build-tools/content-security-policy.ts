import { createHash } from "node:crypto";
import type { Plugin } from "vite";

// The policy the host's scheme sends with every UI file: nothing from outside, and inline script
// only by hash (the entry page's first-paint script). Written to csp.txt beside the build, one
// line; it is not a served file.

const INLINE_SCRIPT = /<script>([\s\S]*?)<\/script>/g;

export function inlineScriptHashes(html: string): string[] {
  return Array.from(html.matchAll(INLINE_SCRIPT), (match) => {
    const digest = createHash("sha256").update(match[1], "utf8").digest("base64");
    return `'sha256-${digest}'`;
  });
}

export function contentSecurityPolicy(html: string): string {
  const hashes = inlineScriptHashes(html);
  return [
    "default-src 'self'",
    ["script-src 'self'", ...hashes].join(" "),
    "style-src 'self'",
    "img-src 'self'",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join("; ");
}

export function contentSecurityPolicyFile(): Plugin {
  return {
    name: "halvex-content-security-policy",
    apply: "build",
    enforce: "post",
    generateBundle(_options, bundle) {
      const entry = bundle["index.html"];
      if (entry === undefined || entry.type !== "asset") {
        this.error("the build has no index.html to take the inline script hashes from");
      }
      const html =
        typeof entry.source === "string" ? entry.source : new TextDecoder().decode(entry.source);
      if (inlineScriptHashes(html).length === 0) {
        this.error("index.html has no inline first-paint script");
      }
      this.emitFile({
        type: "asset",
        fileName: "csp.txt",
        source: `${contentSecurityPolicy(html)}\n`,
      });
    },
  };
}
