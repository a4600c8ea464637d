// The window operations the page uses: minimise, toggle maximise, quit, the geometry that the
// serial workspace's layout sampler reads, and (native window only) move and resize drags
// started from the page, since the frameless window has no frame of its own.

import type { AppApi, ResizeEdge } from "./backend-api";

export interface WindowGeometry {
  /** Left edge of the window on the screen, px. */
  x: number;
  /** Inner width of the page, px. */
  width: number;
  maximised: boolean;
}

export type { ResizeEdge } from "./backend-api";

export interface WindowOps {
  readonly native: boolean;
  minimise(): Promise<unknown>;
  toggleMaximise(): Promise<unknown>;
  quit(): Promise<unknown>;
  geometry(): Promise<WindowGeometry>;
  /** Starts moving the window with the pressed button (native window only). */
  startMove(e: MouseEvent): void;
  /** Starts resizing the window at `edge` with the pressed button (native window only). */
  startResize(edge: ResizeEdge, e: MouseEvent): void;
}

export function createWindowOps(app: AppApi, win: Window, native: boolean): WindowOps {
  // Drags are fire and forget: the shell starts one only while the button is still held.
  const drag = (method: string, started: Promise<boolean>) => {
    started.catch((err: unknown) => console.error(`${method} failed`, err));
  };
  return {
    native,
    minimise: () => app.WindowMinimise(),
    toggleMaximise: () => app.WindowToggleMaximise(),
    quit: () => app.Quit(),
    // In a browser tab (serve mode) the browser knows where its window is.
    async geometry() {
      if (!native) return { x: win.screenX, width: win.innerWidth, maximised: false };
      const [position, maximised] = await Promise.all([app.WindowGetPosition(), app.WindowIsMaximised()]);
      const x = Number(position?.X);
      return { x: Number.isFinite(x) ? x : 0, width: win.innerWidth, maximised: maximised === true };
    },
    startMove(e) {
      if (native) drag("WindowStartMove", app.WindowStartMove(e.button));
    },
    startResize(edge, e) {
      if (native) drag("WindowStartResize", app.WindowStartResize(edge, e.button));
    },
  };
}
