import { mkdirSync } from "node:fs";
import { chromium } from "playwright-core";
import type { TestProject } from "vitest/node";
import { artifactsDir, chromiumPath, distDir, requireBuiltUi } from "./paths";
import { startStaticServer } from "./static-server";

// One static server over the built UI and one Debian Chromium for the whole browser suite; each
// test file connects to the browser and opens its own isolated contexts.

export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--disable-dev-shm-usage",
];

declare module "vitest" {
  export interface ProvidedContext {
    baseUrl: string;
    wsEndpoint: string;
  }
}

export default async function setup(project: TestProject) {
  requireBuiltUi();
  mkdirSync(artifactsDir, { recursive: true });
  const server = await startStaticServer(distDir);
  // Playwright gives every launch a new, empty profile directory of its own.
  const browser = await chromium.launchServer({
    executablePath: chromiumPath,
    headless: true,
    args: CHROMIUM_ARGS,
  });
  project.provide("baseUrl", server.url);
  project.provide("wsEndpoint", browser.wsEndpoint());
  return async () => {
    await browser.close();
    await server.close();
  };
}
