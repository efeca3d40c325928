import { useEffect, useState } from 'preact/hooks';
import { getFirstRun, type FirstRunStatus } from '../../api/system';
import { navigate } from '../../router';
import FirstRunScreen, { FirstRunError, FirstRunLoading } from './index';

/** The site root: the first-run screen for an empty journal, else the dashboard. */
export default function Home() {
  const [status, setStatus] = useState<FirstRunStatus | null>(null);
  const [error, setError] = useState<unknown>(null);

  useEffect(() => {
    getFirstRun().then(
      (s) => {
        if (s.is_empty) setStatus(s);
        else navigate('/dashboard', { replace: true });
      },
      setError,
    );
  }, []);

  if (error) return <FirstRunError error={error} />;
  if (!status) return <FirstRunLoading />;
  return <FirstRunScreen status={status} />;
}
