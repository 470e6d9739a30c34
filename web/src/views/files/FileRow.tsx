// An attached file in the stream: a picture as a thumbnail that loads when it nears the visible
// part of the stream and opens the viewer, any other file as a button that opens it; and the
// viewer itself.

import { memo, useEffect, useRef, useState } from "react";
import { FileText, Image as ImageIcon, Paperclip } from "lucide-react";
import { api } from "../../shared/api";
import { hourMinute } from "../../shared/helpers/time";
import { runAndReport } from "../../shared/toasts";
import { uiStore } from "../../main/hooks";
import { MoreMenu } from "../../ui/Menu";
import { closeDialog, Frame } from "../../ui/Frame";
import "./files.css";
import { dimensionsText, isImage, pictureSize, sizeText, ThumbnailCache, type RefLike } from "./files";

export const thumbnails = new ThumbnailCache({
  load: (id) => api.ref.thumbnail(id),
  toUrl: (bytes) => URL.createObjectURL(new Blob([bytes as BlobPart], { type: "image/jpeg" })),
  release: (url) => URL.revokeObjectURL(url),
});

const NEAR = "500px 0px";

const openOriginal = (id: string) => void runAndReport(() => api.ref.open(id));

function Thumbnail({ file, onPlain }: { file: RefLike; onPlain: () => void }) {
  const button = useRef<HTMLButtonElement>(null);
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    const el = button.current;
    if (!el) return;
    const holder = {};
    let live = true;
    let held = false;
    const load = () => {
      if (held) return;
      held = true;
      void thumbnails.acquire(file.id, holder).then((u) => {
        if (!live) return;
        if (u) setUrl(u);
        else onPlain();
      });
    };
    const root = el.closest(".qm-stream");
    let io: IntersectionObserver | null = null;
    if (typeof IntersectionObserver === "undefined") load();
    else {
      io = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && (io?.disconnect(), load()), { root, rootMargin: NEAR });
      io.observe(el);
    }
    return () => {
      live = false;
      io?.disconnect();
      if (held) thumbnails.release(file.id, holder);
    };
  }, [file.id, file.rev, onPlain]);
  const size = pictureSize(file.thumb_w, file.thumb_h);
  return (
    <button
      ref={button}
      type="button"
      className="qm-thumb"
      data-waiting={url ? undefined : ""}
      style={{ width: size.width, height: size.height }}
      title="Click to view"
      aria-label={`View ${file.title}`}
      onClick={() => uiStore.getState().openDialog({ type: "view-file", file })}
    >
      {url ? <img src={url} alt="" width={size.width} height={size.height} data-testid="thumbnail" /> : null}
    </button>
  );
}

interface Props {
  file: RefLike;
  at: number;
  showTime: boolean;
}

function FileRowView({ file, at, showTime }: Props) {
  const [plain, setPlain] = useState(!isImage(file.mime));
  const toPlain = useRef(() => setPlain(true)).current;
  const image = !plain;
  return (
    <div className="qm-file-row" data-testid="file-row" data-image={image || undefined}>
      <span className="qm-thought-time" data-shown={showTime || undefined}>
        {hourMinute(at)}
      </span>
      <span className="qm-marker qm-marker-icon" aria-hidden>
        {isImage(file.mime) ? <ImageIcon size={12} /> : <Paperclip size={12} />}
      </span>
      <div className="qm-file-main">
        {image ? (
          <>
            <Thumbnail file={file} onPlain={toPlain} />
            <div className="qm-file-caption">
              <span>{file.title}</span>
              {dimensionsText(file) ? <span className="qm-muted"> · {dimensionsText(file)}</span> : null}
            </div>
          </>
        ) : (
          <button type="button" className="qm-file-btn" title="Open the original file" onClick={() => openOriginal(file.id)}>
            <FileText size={14} aria-hidden />
            <span>{file.title}</span>
            {sizeText(file.size) ? <span className="qm-muted">{sizeText(file.size)}</span> : null}
          </button>
        )}
      </div>
      <MoreMenu
        label="File actions"
        testId="file-actions"
        items={[
          { text: "Open original", act: () => openOriginal(file.id) },
          { text: "Remove from this context", danger: true, act: () => void runAndReport(() => api.ref.remove(file.id)) },
        ]}
      />
    </div>
  );
}

// A row redraws only when its place in a group or the file itself changed.
export const FileRow = memo(
  FileRowView,
  (a, b) => a.showTime === b.showTime && a.at === b.at && a.file.id === b.file.id && a.file.rev === b.file.rev && a.file.updated_at === b.file.updated_at,
);

/** The original of a picture, scaled to fit; its address goes when the viewer closes. */
export function FileViewer({ file }: { file: RefLike }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    let made: string | null = null;
    api.blob.get(file.locator).then(
      (bytes) => {
        if (!live) return;
        made = URL.createObjectURL(new Blob([bytes as BlobPart], { type: file.mime ?? "application/octet-stream" }));
        setUrl(made);
      },
      () => undefined,
    );
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [file.locator, file.mime]);
  return (
    <Frame
      title={file.title}
      wide
      testId="file-viewer"
      footer={
        <>
          <span className="qm-muted qm-viewer-facts">{dimensionsText(file)}</span>
          <button type="button" onClick={() => openOriginal(file.id)}>
            Open original
          </button>
          <button type="button" className="qm-primary" onClick={closeDialog}>
            Close
          </button>
        </>
      }
    >
      <div className="qm-viewer">{url ? <img src={url} alt={file.title} data-testid="viewer-image" /> : <p className="qm-muted">Loading…</p>}</div>
    </Frame>
  );
}
