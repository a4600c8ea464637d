// Error texts and the action wrapper of a workspace: every user action runs inside it, and an
// error it throws is reported (the workspace's log and the banner) instead of escaping.

export type ActionRunner = <T>(action: () => T | Promise<T>) => Promise<T | undefined>;

/** The user-facing text of a thrown value: the backend's message for bridge errors. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message || String(err);
  if (typeof err === "string") return err;
  return String(err);
}

/** A wrapper that hands the text of any error of an action to `report`. */
export function createErrorWrapper(report: (text: string) => void): ActionRunner {
  return async (action) => {
    try {
      return await action();
    } catch (err) {
      report(errorText(err));
      return undefined;
    }
  };
}
