import { hideWindow, invoke } from '../bridge';
import { UploadIcon } from '../components/icons';

/**
 * Shown by the core when it holds an exit back for pending screenshots. It does not show its
 * own window on load: the window exists hidden from start-up, so that would show it at every start.
 */
export default function QuitPrompt() {
  const buttonBase = 'w-full rounded-lg px-4 py-2 text-sm font-semibold transition-colors';
  return (
    <div className="flex h-full flex-col items-center justify-center bg-gray-50 p-6 text-center">
      <div className="mb-4 flex size-12 items-center justify-center rounded-full bg-blue-100 text-blue-600">
        <UploadIcon className="size-6" />
      </div>
      <h1 className="text-xl font-bold text-gray-900">Pending Uploads</h1>
      <p className="mt-2 mb-8 max-w-xs text-gray-600">
        You have screenshots waiting to be uploaded. We will upload them before quitting.
      </p>
      <div className="flex w-full justify-center gap-3">
        <button
          type="button"
          onClick={() => void hideWindow()}
          className={`${buttonBase} max-w-[120px] border border-gray-300 bg-white text-gray-700 hover:bg-gray-50`}
        >
          Cancel
        </button>
        <button
          type="button"
          onClick={() => void invoke('upload_and_quit')}
          className={`${buttonBase} max-w-[160px] bg-blue-600 text-white shadow-sm hover:bg-blue-700`}
        >
          Upload &amp; Quit
        </button>
      </div>
    </div>
  );
}
