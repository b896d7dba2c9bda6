// The browse view; its tree, search and selection come with the browse view's own work.
export interface BrowseProps {
  path: string;
  onClose: () => void;
}

export default function Browse({ path }: BrowseProps) {
  return <div className="browse grow" data-path={path} />;
}
