import { defineConfig } from 'vitest/config';

// Unit tests: pure logic only, no browser and no backend.
export default defineConfig({
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    environment: 'node',
  },
});
