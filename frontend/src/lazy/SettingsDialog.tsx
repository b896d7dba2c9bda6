import { useApp } from '../app/AppContext';
import type { Settings } from '../bridge/types';
import { Dialog } from '../frame/Dialog';

export interface SettingsDialogProps {
  version: string;
  onChange: (next: Settings) => void;
  onClose: () => void;
}

export default function SettingsDialog({ version, onClose }: SettingsDialogProps) {
  const { t } = useApp();
  return (
    <Dialog title={t('settings.title')} onClose={onClose} wide>
      <p className="muted">{version}</p>
    </Dialog>
  );
}
