import { Route, Routes } from 'react-router';
import TrackerPage from './pages/TrackerPage';
import IdlePrompt from './pages/IdlePrompt';
import QuitPrompt from './pages/QuitPrompt';

/** One screen per window, chosen by the path of the window's address. */
export default function App() {
  return (
    <Routes>
      <Route path="/" element={<TrackerPage />} />
      <Route path="/idle" element={<IdlePrompt />} />
      <Route path="/quit" element={<QuitPrompt />} />
      <Route path="*" element={null} />
    </Routes>
  );
}
