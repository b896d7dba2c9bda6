// Looking inside one archive: its folder tree, a search, a selection, the name encoding, a password
// prompt, a test, and extraction of everything or of the selection.
import { ArchiveRestore, File, Folder, Link, Lock, Search, ShieldCheck, TriangleAlert } from 'lucide-react';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useApp } from '../app/AppContext';
import { api, toAppError } from '../bridge/api';
import type { AppError } from '../bridge/types';
import {
  type BrowseListing, buildTree, collectIndexes, ENCODINGS, hasNonAscii, listingTable, listRows, normalizeSearch, ROW_HEIGHT, type TreeNode,
  windowRange,
} from '../browse/browseTree';
import { errorText } from '../lib/i18n';
import { baseName, formatDate, formatSize } from '../lib/format';
import { PasswordDialog } from '../tasks/PasswordDialog';
import { Crumbs } from './Crumbs';
import './browse.css';

export interface BrowseProps {
  path: string;
  /** The answer to the view's first listing request (no password, automatic encoding), when whoever
   * opened the view has already asked for it. */
  opening?: Promise<BrowseListing>;
  onClose: () => void;
}

interface RowProps {
  node: TreeNode;
  flat: boolean;
  checked: boolean;
  onToggle: (path: string) => void;
  onOpen: (path: string) => void;
}

/**
 * A search hit's path: when it does not fit, its folders give way, cut at their start so that the
 * nearest ones stay in view, and then only the name. The folders are drawn right to left so that the
 * ellipsis falls on their start; the marks around them keep their own order (and the "/" after the
 * last one in place).
 */
function FlatPath({ path }: { path: string }) {
  const cut = path.replace(/\/+$/, '').lastIndexOf('/') + 1;
  return (
    <span className="text path">
      {cut > 0 && <span className="tdir">{`\u200e${path.slice(0, cut)}\u200e`}</span>}
      <span className="tname">{path.slice(cut)}</span>
    </span>
  );
}

export function BrowseRow({ node, flat, checked, onToggle, onOpen }: RowProps) {
  const Icon = node.kind === 'dir' ? Folder : node.kind === 'link' ? Link : File;
  const label = flat ? node.path : node.name;
  return (
    <div className={checked ? 'brow checked' : 'brow'}>
      <input type="checkbox" checked={checked} aria-label={label} onChange={() => onToggle(node.path)} />
      <button type="button" className="bname" title={node.path} onClick={() => (node.kind === 'dir' ? onOpen(node.path) : onToggle(node.path))}>
        <Icon size={16} className={node.kind === 'dir' ? 'dir' : undefined} />
        {flat ? <FlatPath path={node.path} /> : <span className="text">{label}</span>}
        {node.encrypted && <Lock size={12} className="lock" />}
      </button>
      <span className="bsize">{node.kind === 'dir' ? '' : formatSize(node.size)}</span>
      <span className="bdate">{formatDate(node.mtime)}</span>
    </div>
  );
}

export default function Browse({ path, opening, onClose }: BrowseProps) {
  const { t } = useApp();
  const [listing, setListing] = useState<BrowseListing | null>(null);
  const [encoding, setEncoding] = useState('auto');
  const [password, setPassword] = useState<string | null>(null);
  const [error, setError] = useState<AppError | null>(null);
  const [prompt, setPrompt] = useState<{ wrong: boolean } | null>(null);
  const [folder, setFolder] = useState('');
  const [search, setSearch] = useState('');
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [scroll, setScroll] = useState(0);
  const [viewport, setViewport] = useState(400);
  const listRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const openingRef = useRef(opening);

  // One request per password and encoding; a reply for an older pair, or after closing, is dropped.
  // The request already made for the first pair stands for it until the pair first changes.
  useEffect(() => {
    let current = true;
    const first = password === null && encoding === 'auto' ? openingRef.current : undefined;
    if (first === undefined) openingRef.current = undefined;
    (first ?? api.browseOpen(path, password, encoding))
      .then((reply) => {
        if (!current) return;
        setListing(reply);
        setFolder('');
        setSelection(new Set());
        setError(null);
        setPrompt(null);
      })
      .catch((value) => {
        if (!current) return;
        const failure = toAppError(value);
        if (failure.code === 'password_required' || failure.code === 'wrong_password') setPrompt({ wrong: failure.code === 'wrong_password' });
        else setError(failure);
      });
    return () => {
      current = false;
    };
  }, [path, password, encoding]);

  // The listing's columns: its entries as objects are made only for a search or a selection.
  const table = useMemo(() => (listing ? listingTable(listing) : null), [listing]);
  const tree = useMemo(() => (table ? buildTree(table) : null), [table]);
  const nonAscii = useMemo(() => (table ? hasNonAscii(table) : false), [table]);
  const query = normalizeSearch(search);
  const rows = useMemo(() => (tree ? listRows(tree, folder, query) : []), [tree, folder, query]);

  useEffect(() => {
    if (listRef.current) listRef.current.scrollTop = 0;
    setScroll(0);
  }, [folder, query]);

  const allChecked = useMemo(() => rows.length > 0 && rows.every((row) => selection.has(row.path)), [rows, selection]);

  const showingList = listing !== null && prompt === null && error === null;
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!showingList || !list || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setViewport(list.clientHeight));
    observer.observe(list);
    return () => observer.disconnect();
  }, [showingList]);

  if (prompt !== null) {
    return (
      <PasswordDialog
        name={baseName(path)}
        wrong={prompt.wrong}
        onSubmit={(typed) => {
          if (typed !== password) setPassword(typed);
        }}
        onCancel={() => closeRef.current()}
      />
    );
  }
  if (error !== null) {
    return (
      <div className="browse-state">
        <TriangleAlert size={28} />
        <div>{errorText(t, error.code)}</div>
        <small className="detail">{error.detail}</small>
        <button type="button" className="btn" onClick={() => closeRef.current()}>
          {t('action.back')}
        </button>
      </div>
    );
  }
  if (listing === null) {
    return (
      <div className="browse-state">
        <span className="muted">{t('status.opening')}</span>
        {/* Unseen, one sample of each kind of type the listing shows that the page has not shown
            before: the web view looks fonts up for every family of the page's list at each new
            size and figure style, tens of milliseconds, and does it now, while the native side
            lists, instead of before the first rows. */}
        <span className="font-samples" aria-hidden="true">
          <span className="badge">ZIP</span>
          <span className="bsize">0</span>
          <span className="brow head">0</span>
          <span className="crumb here">0</span>
        </span>
      </div>
    );
  }

  const toggle = (p: string) =>
    setSelection((old) => {
      const next = new Set(old);
      if (next.has(p)) next.delete(p);
      else next.add(p);
      return next;
    });
  const open = (p: string) => {
    setSearch('');
    setFolder(p);
  };
  const toggleAll = () =>
    setSelection((old) => {
      const next = new Set(old);
      for (const row of rows) {
        if (allChecked) next.delete(row.path);
        else next.add(row.path);
      }
      return next;
    });
  const [first, end] = windowRange(rows.length, scroll, viewport);
  const searching = query !== '';

  const extract = () => {
    const indexes = selection.size === 0 || !table ? null : collectIndexes(table, selection);
    api
      .browseExtract(path, password, encoding, indexes, null)
      .then(() => closeRef.current())
      .catch((value) => setError(toAppError(value)));
  };
  const test = () => {
    api
      .extractStart([path], true)
      .then(() => closeRef.current())
      .catch(() => undefined);
  };

  return (
    <div className="browse">
      <div className="browse-meta">
        <span className="badge">{listing.format}</span>
        <span className="muted">{t('browse.summary', { n: table?.count ?? 0, size: formatSize(listing.size) })}</span>
        <span className="spacer" />
        {nonAscii && (
          <label className="encoding">
            <span>{t('browse.encoding')}</span>
            <select className="input small" value={encoding} onChange={(event) => setEncoding(event.target.value)}>
              <option value="auto">{t('browse.encoding.auto', { name: listing.encoding })}</option>
              {ENCODINGS.map((name) => (
                <option key={name} value={name}>
                  {name}
                </option>
              ))}
            </select>
          </label>
        )}
      </div>
      {listing.damaged && (
        <div className="banner warn">
          <TriangleAlert size={14} />
          <span>{t('browse.damaged')}</span>
        </div>
      )}
      <div className="browse-tools">
        <Crumbs name={listing.name} folder={folder} marked={!searching} onOpen={open} />
        <label className="search">
          <Search size={14} />
          <input type="text" placeholder={t('browse.search')} spellCheck={false} value={search} onChange={(event) => setSearch(event.target.value)} />
        </label>
      </div>
      <div className="brow head">
        <input type="checkbox" checked={allChecked} aria-label={t('browse.select_all')} onChange={toggleAll} />
        <span>{t('browse.name')}</span>
        <span className="bsize">{t('browse.size')}</span>
        <span className="bdate">{t('browse.modified')}</span>
      </div>
      <div className="blist" ref={listRef} onScroll={(event) => setScroll(event.currentTarget.scrollTop)}>
        {rows.length === 0 ? (
          <div className="browse-state muted">{searching ? t('browse.no_results') : t('browse.empty')}</div>
        ) : (
          <div style={{ height: rows.length * ROW_HEIGHT, position: 'relative' }}>
            <div style={{ position: 'absolute', top: first * ROW_HEIGHT, left: 0, right: 0 }}>
              {rows.slice(first, end).map((node) => (
                <BrowseRow key={node.path} node={node} flat={searching} checked={selection.has(node.path)} onToggle={toggle} onOpen={open} />
              ))}
            </div>
          </div>
        )}
      </div>
      <div className="browse-foot">
        <button type="button" className="btn" title={t('browse.test')} onClick={test}>
          <ShieldCheck size={15} />
          {t('browse.test')}
        </button>
        <span className="spacer" />
        {selection.size > 0 && (
          <button type="button" className="btn" onClick={() => setSelection(new Set())}>
            {t('browse.clear_selection')}
          </button>
        )}
        <button type="button" className="btn primary" onClick={extract}>
          <ArchiveRestore size={15} />
          {selection.size > 0 ? t('browse.extract_selected', { n: selection.size }) : t('browse.extract_all')}
        </button>
      </div>
    </div>
  );
}
