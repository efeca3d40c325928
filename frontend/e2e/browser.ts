// How the screen tests start Chromium. One browser serves every test file: the global setup
// launches it as a server and each file connects to it (a file's pages live in browser contexts
// of its own, so no cookie or storage passes between files). Starting Chromium costs about as
// much as a short test file, so this saves one start per file.
import { existsSync } from 'node:fs';
import type { LaunchOptions } from 'playwright-core';

export const chromiumPath = process.env.LW_CHROMIUM ?? '/usr/bin/chromium';

export const launchOptions: LaunchOptions = {
  executablePath: chromiumPath,
  headless: true,
  args: ['--no-sandbox', '--disable-dev-shm-usage', '--disable-gpu'],
};

export function chromiumPresent(): boolean {
  return existsSync(chromiumPath);
}

declare module 'vitest' {
  export interface ProvidedContext {
    /** The shared browser's endpoint, or "" when the global setup started none. */
    browserWsEndpoint: string;
  }
}
