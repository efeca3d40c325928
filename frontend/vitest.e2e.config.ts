import { defineConfig } from 'vitest/config';

// Screen tests: each file starts its own backend and connects to the one browser the global setup
// starts; files run one after another and the tests inside a file in order (they share one
// journal).
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    fileParallelism: false,
    sequence: { concurrent: false },
    testTimeout: 60_000,
    hookTimeout: 60_000,
    pool: 'forks',
    globalSetup: ['e2e/globalSetup.ts'],
  },
});
