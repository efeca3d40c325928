import type { Page } from 'playwright-core';

/** Pixels of the trade chart's canvases painted in the candle colours (up and down). */
export function candlePixels(page: Page): Promise<number> {
  return page.evaluate(() => {
    const want = [
      [0x15, 0x80, 0x3d],
      [0xc6, 0x28, 0x28],
    ];
    let count = 0;
    for (const canvas of Array.from(document.querySelectorAll<HTMLCanvasElement>('.trade-chart-canvas canvas'))) {
      const ctx = canvas.getContext('2d');
      if (!ctx || canvas.width === 0 || canvas.height === 0) continue;
      const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
      for (let i = 0; i < data.length; i += 4) {
        if (want.some(([r, g, b]) => Math.abs(data[i] - r) < 6 && Math.abs(data[i + 1] - g) < 6 && Math.abs(data[i + 2] - b) < 6))
          count += 1;
      }
    }
    return count;
  });
}
