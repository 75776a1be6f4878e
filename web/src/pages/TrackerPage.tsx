import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import {
  displayOrder,
  displayProject,
  rowTotal,
  timerDisplay,
  todaySum,
} from '../lib/derive';
import PermissionsDialog from '../components/PermissionsDialog';
import LoginPage from './LoginPage';
import { ExitIcon, PlayIcon, SearchIcon, StopIcon } from '../components/icons';
import { useTracker } from '../hooks/useTracker';
import { reportFirstPicture } from '../bridge';
import type { TimerTextStore } from '../lib/timerText';
import type { Project } from '../lib/types';

// The page stays blank this long before it says it is loading: the first auth check usually
// ends sooner, and the page then goes from blank to its final picture without a loading text
// flashing in between.
export const kLoadingTextDelayMs = 400;

// The timer text changes every second while the timer runs. Only the pill reads it (from the
// tracker's timer store), and it writes each new text straight into its element: no render of
// React runs for a new second (a render each second kept WebKit asking for display frames for
// a while after each one, waking the web process and the window's frame monitor about twenty
// times a second). What the page re-renders each minute is built once (the fixed parts below)
// or memoised on what it shows (rows, footer).
const playIcon = <PlayIcon className="ml-1 size-6" />;
const stopIcon = <StopIcon className="size-6" />;

const searchBox = (
  <div className="relative mb-4">
    <SearchIcon className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-gray-400" />
    <input
      type="text"
      placeholder="Search projects"
      className="w-full rounded-lg border border-transparent bg-gray-50 py-2 pr-3 pl-9 text-[13px] outline-none transition-colors focus:border-primary focus:bg-white focus:ring-2 focus:ring-primary/10"
    />
  </div>
);

const projectsHeading = (
  <h3 className="mb-2 px-1 text-[10px] font-bold tracking-widest text-gray-400 uppercase">
    My Projects
  </h3>
);

const mainPane = <main className="flex-1 bg-gray-50/50" />;

// The element's text is the pill's own: React renders the element empty and never touches its
// content, so a render of the pill (a new store) cannot undo a text written here. The layout
// effect writes the first text before the first paint.
const TimerPill = memo(function TimerPill({ timer }: { timer: TimerTextStore }) {
  const pill = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const show = () => {
      if (pill.current) pill.current.textContent = timerDisplay(timer.get());
    };
    show();
    return timer.subscribe(show);
  }, [timer]);
  return (
    <div
      ref={pill}
      data-testid="timer"
      className="inline-block rounded-full bg-primary px-5 py-1.5 font-mono text-2xl font-bold tracking-wider text-white shadow-sm"
    />
  );
});

function LoadingScreen() {
  const [textShown, setTextShown] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setTextShown(true), kLoadingTextDelayMs);
    return () => clearTimeout(timer);
  }, []);
  return (
    <div className="flex h-full items-center justify-center">
      {textShown ? 'Loading...' : null}
    </div>
  );
}

interface ProjectRowProps {
  project: Project;
  current: boolean;
  total: string;
  onChoose: (project: Project) => Promise<void>;
}

const ProjectRow = memo(function ProjectRow({ project, current, total, onChoose }: ProjectRowProps) {
  return (
    <li>
      <button
        type="button"
        data-project-id={project.id}
        aria-current={current ? 'true' : undefined}
        onClick={() => void onChoose(project)}
        className={
          'group flex w-full items-center gap-3 rounded-lg px-3 py-2 text-left transition-colors ' +
          (current ? 'bg-primary/5 text-primary' : 'text-gray-600 hover:bg-gray-50')
        }
      >
        <span
          className={
            'size-1 shrink-0 rounded-full ' +
            (current ? 'bg-primary' : 'bg-gray-300 opacity-0 group-hover:opacity-100')
          }
        />
        <span className="flex-1 truncate text-[13px] font-medium">{project.name}</span>
        <span className="font-mono text-[11px] text-gray-400">{total}</span>
      </button>
    </li>
  );
});

const UserFooter = memo(function UserFooter({
  name,
  onLogout,
}: {
  name: string;
  onLogout: () => Promise<void>;
}) {
  return (
    <footer className="flex items-center gap-3 border-t border-gray-100 bg-gray-50/30 p-3">
      <div className="flex size-7 shrink-0 items-center justify-center rounded-lg bg-primary text-[11px] font-bold text-white">
        {(Array.from(name)[0] ?? "").toUpperCase()}
      </div>
      <div className="min-w-0 flex-1">
        <div className="truncate text-[13px] font-bold text-gray-700">{name}</div>
        <div className="text-[10px] text-gray-400">Free Plan</div>
      </div>
      <button
        type="button"
        title="Logout"
        aria-label="Logout"
        onClick={() => void onLogout()}
        className="text-gray-400 transition-colors hover:text-red-500"
      >
        <ExitIcon className="size-4" />
      </button>
    </footer>
  );
});

export default function TrackerPage() {
  const tracker = useTracker();
  const { user, running, totals } = tracker;
  // The first auth check has ended (loading never comes back): what shows now is the page's
  // first complete picture.
  useEffect(() => {
    if (!tracker.loading) reportFirstPicture();
  }, [tracker.loading]);

  if (tracker.loading) {
    return <LoadingScreen />;
  }
  if (!user) {
    return <LoginPage onLogin={tracker.setUser} />;
  }

  const shownProject = displayProject(user);
  const startAllowed = running || tracker.permissionsOk;
  let buttonClass: string;
  if (running) buttonClass = 'bg-red-500 hover:bg-red-600 shadow-md hover:shadow-lg active:scale-95';
  else if (tracker.permissionsOk)
    buttonClass = 'bg-primary hover:opacity-90 shadow-md hover:shadow-lg active:scale-95';
  else buttonClass = 'bg-gray-300 cursor-not-allowed';

  return (
    <div className="flex h-full bg-white text-gray-800 selection:bg-primary/10">
      <aside className="flex w-72 shrink-0 flex-col border-r border-gray-200 bg-white">
        <div className="border-b border-gray-100 p-5 text-center">
          <TimerPill timer={tracker.timer} />
          <h2
            data-testid="display-project"
            title={shownProject?.name}
            className="mt-4 truncate text-base font-bold text-gray-900"
          >
            {shownProject ? shownProject.name : 'Select Project'}
          </h2>
          <button
            type="button"
            aria-label={running ? 'Stop timer' : 'Start timer'}
            disabled={!startAllowed}
            onClick={() => void tracker.toggleTimer()}
            className={`mx-auto mt-4 flex size-12 items-center justify-center rounded-full text-white transition ${buttonClass}`}
          >
            {running ? stopIcon : playIcon}
          </button>
          {tracker.timerError && (
            <p role="alert" className="mt-3 text-[11px] break-words text-red-600">
              {tracker.timerError}
            </p>
          )}
          <div className="mt-6 flex justify-between text-[11px] font-semibold text-gray-400">
            <span>NO LIMITS</span>
            <span data-testid="today">TODAY: {todaySum(totals)}</span>
          </div>
        </div>

        <div className="flex-1 overflow-y-auto p-4">
          {searchBox}
          {projectsHeading}
          <ul className="space-y-0.5">
            {displayOrder(user).map((project) => (
              <ProjectRow
                key={project.id}
                project={project}
                current={project.id === user.current_project_id}
                total={rowTotal(totals, project.id)}
                onChoose={tracker.chooseProject}
              />
            ))}
          </ul>
        </div>

        <UserFooter name={user.name} onLogout={tracker.logout} />
      </aside>
      {mainPane}
      {tracker.dialogOpen && <PermissionsDialog onGranted={tracker.onGranted} />}
    </div>
  );
}
