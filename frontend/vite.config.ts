import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';

// The dev server forwards the API to a backend started by hand on its default port, so the page
// and the API share one origin as they do when the backend serves the built files.
export default defineConfig({
  plugins: [preact()],
  server: {
    host: '127.0.0.1',
    port: 5173,
    strictPort: true,
    proxy: {
      '/api': { target: 'http://127.0.0.1:8000', changeOrigin: false },
    },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    // The largest chunk is the API reference's renderer (about 870 kB), loaded only on its own page.
    chunkSizeWarningLimit: 900,
  },
});
