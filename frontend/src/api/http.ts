// The one way the page talks to the backend. Every call goes to the same origin under /api;
// answers are JSON except downloads. A failed call throws ApiError with the backend's message.

/** One offending field of a 422 answer, as the backend lists it. */
export interface ValidationItem {
  loc: (string | number)[];
  msg: string;
  type?: string;
}

/** A failed call: the status, the message to show, and each 422 field's message by field name. */
export class ApiError extends Error {
  readonly status: number;
  readonly detail: string;
  readonly fieldErrors: Record<string, string>;

  constructor(status: number, detail: string, fieldErrors: Record<string, string> = {}) {
    super(detail);
    this.name = 'ApiError';
    this.status = status;
    this.detail = detail;
    this.fieldErrors = fieldErrors;
  }
}

/** Name of the field a 422 item points at: the last text part of its location ("body"/"query" dropped). */
function fieldName(loc: (string | number)[]): string {
  const parts = loc.filter((p, i) => !(i === 0 && (p === 'body' || p === 'query' || p === 'path' || p === 'form')));
  const last = parts.length ? parts[parts.length - 1] : loc[loc.length - 1];
  // A list item ("tickers", 2) names the list.
  if (typeof last === 'number' && parts.length >= 2) return String(parts[parts.length - 2]);
  return last === undefined ? '' : String(last);
}

/**
 * Builds the error of a failed answer from its status and parsed body (null when the body was not
 * JSON). `{"detail": "text"}` gives the text; a 422 list gives one message per field and a summary.
 */
export function errorFromBody(status: number, body: unknown, statusText = ''): ApiError {
  const detail = body !== null && typeof body === 'object' ? (body as { detail?: unknown }).detail : undefined;
  if (typeof detail === 'string' && detail !== '') return new ApiError(status, detail);
  if (Array.isArray(detail)) {
    const fields: Record<string, string> = {};
    const lines: string[] = [];
    for (const raw of detail) {
      if (raw === null || typeof raw !== 'object') continue;
      const item = raw as Partial<ValidationItem>;
      const msg = typeof item.msg === 'string' ? item.msg : 'Invalid value';
      const name = Array.isArray(item.loc) ? fieldName(item.loc) : '';
      if (name !== '' && !(name in fields)) fields[name] = msg;
      lines.push(name !== '' ? `${name}: ${msg}` : msg);
    }
    const summary = lines.length ? `Please correct: ${lines.join('; ')}` : 'The request was not valid.';
    return new ApiError(status, summary, fields);
  }
  const text = statusText !== '' ? `${status} ${statusText}` : `Request failed with status ${status}`;
  return new ApiError(status, text);
}

export type Query = Record<string, string | number | boolean | null | undefined>;

/** The path with its query; null and undefined values are left out. */
export function withQuery(path: string, query?: Query): string {
  if (!query) return path;
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(query)) {
    if (value === null || value === undefined || value === '') continue;
    params.append(key, String(value));
  }
  const text = params.toString();
  return text ? `${path}${path.includes('?') ? '&' : '?'}${text}` : path;
}

async function parseJson(res: Response): Promise<unknown> {
  const text = await res.text();
  if (text === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

async function failure(res: Response): Promise<ApiError> {
  return errorFromBody(res.status, await parseJson(res), res.statusText);
}

function networkError(err: unknown): ApiError {
  const why = err instanceof Error ? err.message : String(err);
  return new ApiError(0, `The backend could not be reached (${why}).`);
}

export interface RequestOptions {
  query?: Query;
  body?: unknown;
  signal?: AbortSignal;
}

/** A JSON call; resolves with the parsed answer or throws ApiError. */
export async function request<T>(method: string, path: string, options: RequestOptions = {}): Promise<T> {
  const init: RequestInit = { method, headers: { Accept: 'application/json' }, signal: options.signal };
  if (options.body !== undefined) {
    init.headers = { ...init.headers, 'Content-Type': 'application/json' };
    init.body = JSON.stringify(options.body);
  }
  let res: Response;
  try {
    res = await fetch(withQuery(path, options.query), init);
  } catch (err) {
    if (err instanceof DOMException && err.name === 'AbortError') throw err;
    throw networkError(err);
  }
  if (!res.ok) throw await failure(res);
  return (await parseJson(res)) as T;
}

export const get = <T>(path: string, query?: Query, signal?: AbortSignal) =>
  request<T>('GET', path, { query, signal });
export const post = <T>(path: string, body?: unknown, query?: Query) => request<T>('POST', path, { body, query });
export const put = <T>(path: string, body?: unknown, query?: Query) => request<T>('PUT', path, { body, query });
export const del = <T>(path: string, body?: unknown, query?: Query) => request<T>('DELETE', path, { body, query });

/** Upload progress: the fraction sent (0 to 1), or null while the size is unknown. */
export type ProgressHandler = (fraction: number | null) => void;

/**
 * A multipart upload (file fields and text fields) that reports how much has been sent. Once
 * everything is sent the handler gets 1 and the backend's work begins; the promise resolves with
 * its JSON answer.
 */
export function upload<T>(
  path: string,
  fields: Record<string, string | Blob | null | undefined>,
  onProgress?: ProgressHandler,
  query?: Query,
): Promise<T> {
  const form = new FormData();
  for (const [name, value] of Object.entries(fields)) {
    if (value === null || value === undefined) continue;
    if (typeof value === 'string') form.append(name, value);
    else form.append(name, value, value instanceof File ? value.name : 'upload');
  }
  return new Promise<T>((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', withQuery(path, query));
    xhr.setRequestHeader('Accept', 'application/json');
    xhr.upload.onprogress = (ev) => onProgress?.(ev.lengthComputable && ev.total > 0 ? ev.loaded / ev.total : null);
    xhr.upload.onload = () => onProgress?.(1);
    xhr.onerror = () => reject(networkError(new Error('network error')));
    xhr.onabort = () => reject(new ApiError(0, 'The upload was cancelled.'));
    xhr.onload = () => {
      let body: unknown = null;
      try {
        body = xhr.responseText === '' ? null : JSON.parse(xhr.responseText);
      } catch {
        body = null;
      }
      if (xhr.status >= 200 && xhr.status < 300) resolve(body as T);
      else reject(errorFromBody(xhr.status, body, xhr.statusText));
    };
    xhr.send(form);
  });
}

/** The file name of a Content-Disposition header, if it gives one. */
export function attachmentName(header: string | null): string | null {
  if (!header) return null;
  const star = /filename\*\s*=\s*(?:UTF-8'')?([^;]+)/i.exec(header);
  if (star) {
    try {
      return decodeURIComponent(star[1].trim().replace(/^"|"$/g, ''));
    } catch {
      /* fall through to the plain name */
    }
  }
  const plain = /filename\s*=\s*("([^"]*)"|[^;]+)/i.exec(header);
  if (!plain) return null;
  return (plain[2] ?? plain[1]).trim();
}

/**
 * Downloads a file answer (a CSV export, a backup) and hands it to the browser as a saved file,
 * named as the backend names it. Errors come back as ApiError like any call.
 */
export async function download(path: string, query?: Query, fallbackName = 'download'): Promise<string> {
  let res: Response;
  try {
    res = await fetch(withQuery(path, query));
  } catch (err) {
    throw networkError(err);
  }
  if (!res.ok) throw await failure(res);
  const blob = await res.blob();
  const name = attachmentName(res.headers.get('Content-Disposition')) ?? fallbackName;
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
  return name;
}

/** The message to show for anything a call threw. */
export function errorMessage(err: unknown): string {
  if (err instanceof ApiError) return err.detail;
  if (err instanceof Error) return err.message;
  return String(err);
}

/** The 422 field messages of an error, empty for any other error. */
export function fieldErrorsOf(err: unknown): Record<string, string> {
  return err instanceof ApiError ? err.fieldErrors : {};
}
