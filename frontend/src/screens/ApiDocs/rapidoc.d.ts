// The parts of the <rapi-doc> element (rapidoc 9.3.8, which ships no types) this page uses.
declare module 'rapidoc' {
  /** The element once registered: loads a description given as an object. */
  export interface RapiDocElement extends HTMLElement {
    loadSpec(spec: object): Promise<void>;
  }
  /** Its attributes, all text, as this page sets them. */
  export interface RapiDocAttributes {
    theme?: 'light' | 'dark';
    'bg-color'?: string;
    'text-color'?: string;
    'primary-color'?: string;
    'nav-bg-color'?: string;
    'nav-text-color'?: string;
    'regular-font'?: string;
    'mono-font'?: string;
    'load-fonts'?: 'true' | 'false';
    'render-style'?: 'read' | 'view' | 'focused';
    layout?: 'row' | 'column';
    'show-header'?: 'true' | 'false';
    'show-info'?: 'true' | 'false';
    'allow-try'?: 'true' | 'false';
    'allow-authentication'?: 'true' | 'false';
    'allow-server-selection'?: 'true' | 'false';
    'allow-spec-url-load'?: 'true' | 'false';
    'allow-spec-file-load'?: 'true' | 'false';
    'allow-spec-file-download'?: 'true' | 'false';
    'allow-advanced-search'?: 'true' | 'false';
    'update-route'?: 'true' | 'false';
    'sort-endpoints-by'?: 'path' | 'method' | 'summary' | 'none';
    'show-method-in-nav-bar'?: 'false' | 'as-plain-text' | 'as-colored-text' | 'as-colored-block';
    'use-path-in-nav-bar'?: 'true' | 'false';
    'schema-style'?: 'tree' | 'table';
    'default-schema-tab'?: 'schema' | 'example';
  }
}
