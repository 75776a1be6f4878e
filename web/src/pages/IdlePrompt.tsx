import { useState } from 'react';
import { focusWindow, hideWindow, invoke, showWindow } from '../bridge';
import { useBridgeEvent } from '../hooks/useBridgeEvent';
import { minutesAndSeconds } from '../lib/derive';
import { ClockIcon } from '../components/icons';

const ignore = () => {};

/** Asks whether the idle time the core reported counts as work. */
export default function IdlePrompt() {
  const [idleTime, setIdleTime] = useState<number | null>(null);

  useBridgeEvent<number>('idle_ended', (seconds) => {
    setIdleTime(seconds);
    showWindow().catch(ignore);
    focusWindow().catch(ignore);
  });

  async function choose(keep: boolean) {
    try {
      await invoke('process_idle_choice', { idleTime, keep });
      await hideWindow();
    } catch (failure) {
      console.error('Failed to process idle choice', failure);
    }
  }

  if (idleTime === null) {
    return <div className="p-4 text-center">Waiting for idle status...</div>;
  }

  const [minutes, seconds] = minutesAndSeconds(idleTime);
  const buttonBase = 'w-full max-w-[140px] rounded-lg px-4 py-2 text-sm font-semibold transition-colors';

  return (
    <div className="flex h-full flex-col items-center justify-center bg-gray-50 p-6">
      <div className="flex items-start gap-4">
        <div className="flex size-12 shrink-0 items-center justify-center rounded-full bg-yellow-100 text-yellow-600">
          <ClockIcon className="size-6" />
        </div>
        <div>
          <h1 className="text-lg font-bold text-gray-900">You were away</h1>
          <p className="mt-1 leading-relaxed text-gray-600" data-testid="idle-text">
            We detected no activity for{' '}
            <span className="font-bold text-gray-900">
              {minutes} minutes and {seconds} seconds
            </span>
            . Would you like to include this time in your session?
          </p>
        </div>
      </div>
      <div className="mt-6 flex w-full justify-center gap-3">
        <button
          type="button"
          onClick={() => void choose(false)}
          className={`${buttonBase} border border-gray-300 bg-white text-gray-700 hover:bg-gray-50`}
        >
          Discard Time
        </button>
        <button
          type="button"
          onClick={() => void choose(true)}
          className={`${buttonBase} bg-blue-600 text-white shadow-sm hover:bg-blue-700`}
        >
          Keep Time
        </button>
      </div>
    </div>
  );
}
