import { useApp } from '../app/AppContext';
import { Dialog } from '../frame/Dialog';

export interface CompressDialogProps {
  paths: string[];
  onClose: () => void;
}

export default function CompressDialog({ paths, onClose }: CompressDialogProps) {
  const { t } = useApp();
  return (
    <Dialog title={t('compress.title')} onClose={onClose} wide>
      <p className="muted">{t('compress.items', { n: paths.length })}</p>
    </Dialog>
  );
}
