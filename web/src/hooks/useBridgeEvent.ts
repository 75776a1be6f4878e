import { useEffect, useRef } from 'react';
import { listen, type Unlisten } from '../bridge';

/**
 * Listens to the core event `name` while the component is mounted. Each payload goes to the
 * handler of the latest render, so the handler need not be stable. A registration that
 * resolves after the component is gone is removed at once.
 */
export function useBridgeEvent<T>(name: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });

  useEffect(() => {
    let unmounted = false;
    let remove: Unlisten | undefined;
    void listen<T>(name, (payload) => latest.current(payload)).then((r) =>
      unmounted ? r() : (remove = r),
    );
    return () => {
      unmounted = true;
      remove?.();
    };
  }, [name]);
}
