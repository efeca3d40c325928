import type { Page } from 'playwright-core';

// The contrast audit of the screen tests: each piece of visible text must stand out from the
// background it is drawn on (4.5:1, or 3:1 for large text), as the stylesheet promises.

export interface Low {
  text: string;
  where: string;
  ratio: number;
  color: string;
  background: string;
}

/**
 * The visible text of the page whose contrast with its background is below the minimum, inside
 * open shadow roots too (a custom element draws its own text there).
 */
export function lowContrast(page: Page): Promise<Low[]> {
  return page.evaluate(() => {
    type Rgba = [number, number, number, number];
    const parse = (text: string): Rgba | null => {
      const m = /rgba?\(([^)]+)\)/.exec(text);
      if (!m) return null;
      const parts = m[1].split(/[\s,/]+/).filter((p) => p !== '');
      const a = parts[3] === undefined ? 1 : parts[3].endsWith('%') ? parseFloat(parts[3]) / 100 : parseFloat(parts[3]);
      return [parseFloat(parts[0]), parseFloat(parts[1]), parseFloat(parts[2]), a];
    };
    const over = (top: Rgba, below: Rgba): Rgba => {
      const a = top[3];
      return [top[0] * a + below[0] * (1 - a), top[1] * a + below[1] * (1 - a), top[2] * a + below[2] * (1 - a), 1];
    };
    const luminance = ([r, g, b]: Rgba) => {
      const ch = (v: number) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * ch(r) + 0.7152 * ch(g) + 0.0722 * ch(b);
    };
    // The element that contains this one, across the edge of a shadow root.
    const up = (el: Element): Element | null => el.parentElement ?? ((el.getRootNode() as ShadowRoot).host ?? null);
    // The colour behind an element: its own and its ancestors' backgrounds laid over one another.
    const backdrop = (el: Element): Rgba => {
      const layers: Rgba[] = [];
      for (let at: Element | null = el; at; at = up(at)) {
        const bg = parse(getComputedStyle(at).backgroundColor);
        if (bg && bg[3] > 0) {
          layers.push(bg);
          if (bg[3] >= 1) break;
        }
      }
      let colour: Rgba = parse(getComputedStyle(document.documentElement).backgroundColor) ?? [255, 255, 255, 1];
      if (colour[3] < 1) colour = over(colour, [255, 255, 255, 1]);
      for (const layer of layers.reverse()) colour = over(layer, colour);
      return colour;
    };
    const inactive = (el: Element) => {
      for (let at: Element | null = el; at; at = up(at)) {
        const st = getComputedStyle(at);
        if (parseFloat(st.opacity) < 1 || st.visibility === 'hidden' || (at as HTMLButtonElement).disabled) return true;
      }
      return false;
    };
    const low: Low[] = [];
    // With a modal dialog open only the dialog is readable; the page behind it is dimmed.
    const root = document.querySelector('dialog[open]') ?? document.body;
    const roots: Node[] = [root];
    for (let i = 0; i < roots.length; i++) {
      for (const el of (roots[i] as Element | ShadowRoot).querySelectorAll('*')) if (el.shadowRoot) roots.push(el.shadowRoot);
    }
    const texts: Node[] = [];
    for (const r of roots) {
      const walker = document.createTreeWalker(r, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) texts.push(node);
    }
    const seen = new Set<Element>();
    for (const node of texts) {
      const el = node.parentElement;
      if (!el || seen.has(el) || (node.textContent ?? '').trim() === '') continue;
      seen.add(el);
      if (el.closest('option, datalist, script, style, canvas')) continue;
      const rect = el.getBoundingClientRect();
      if (rect.width <= 1 || rect.height <= 1 || inactive(el)) continue;
      const st = getComputedStyle(el);
      const raw = parse(el instanceof SVGElement ? st.fill : st.color);
      if (!raw) continue;
      const bg = backdrop(el);
      const fg = over(raw, bg);
      const [hi, lo] = [luminance(fg), luminance(bg)].sort((a, b) => b - a);
      const ratio = (hi + 0.05) / (lo + 0.05);
      const size = parseFloat(st.fontSize);
      const large = size >= 24 || (size >= 18.66 && parseInt(st.fontWeight, 10) >= 700);
      if (ratio < (large ? 3 : 4.5)) {
        low.push({
          text: (node.textContent ?? '').trim().slice(0, 40),
          where: `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}`,
          ratio: Math.round(ratio * 100) / 100,
          color: st.color,
          background: `rgb(${bg.slice(0, 3).map(Math.round).join(', ')})`,
        });
      }
    }
    return low;
  });
}
