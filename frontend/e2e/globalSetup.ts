// Starts the one Chromium the screen test files share (see browser.ts), and stops it at the end.
import { chromium, type BrowserServer } from 'playwright-core';
import type { TestProject } from 'vitest/node';
import { chromiumPresent, launchOptions } from './browser';

let server: BrowserServer | null = null;

export async function setup(project: TestProject): Promise<void> {
  // Without Chromium the files skip themselves and say why; nothing to start.
  if (chromiumPresent()) server = await chromium.launchServer(launchOptions);
  project.provide('browserWsEndpoint', server?.wsEndpoint() ?? '');
}

export async function teardown(): Promise<void> {
  await server?.close();
  server = null;
}
