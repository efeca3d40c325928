// The answer and request shapes of the backend, as generated from its OpenAPI description into
// generated/openapi.d.ts (scripts/api-types.mjs; `make frontend` writes it). The types in the
// other files of this folder come from here, so a change of shape in the backend breaks the
// type check of the page instead of a screen at run time.
import type { components, paths } from './generated/openapi';

/** Every record of the backend by its name (the C++ record type), e.g. Schemas['TradeSummary']. */
export type Schemas = components['schemas'];

/**
 * `Shape`, a narrower view of the backend record `Full` that the page keeps by hand (the fields a
 * screen reads). It compiles only while `Full` fits `Shape`: a field the page reads that the
 * backend removes, renames or retypes fails the type check.
 */
export type ViewOf<Full extends Shape, Shape> = Full extends Shape ? Shape : never;

/**
 * The backend record `Full` with some text fields narrowed to the values the page knows (the
 * record states only "string"). Compiles only while each narrowed field still exists in `Full`
 * with a type that holds the narrowed one.
 */
export type Refine<Full, Narrowed extends { [K in keyof Narrowed]: K extends keyof Full ? Full[K] : never }> = Omit<
  Full,
  keyof Narrowed
> &
  Narrowed;

type Method = 'get' | 'put' | 'post' | 'delete' | 'patch';

/** The JSON body that `method path` reads, e.g. JsonBody<'/api/account-values/adjustments', 'post'>. */
export type JsonBody<P extends keyof paths, M extends Method> = paths[P][M] extends {
  requestBody?: { content: { 'application/json': infer B } };
}
  ? B
  : never;

/**
 * `Shape`, the body the page sends as it writes it by hand; compiles only while the route still
 * accepts it (no field the route dropped, renamed or retyped, no required field left out).
 */
export type BodyFor<Shape extends Body, Body> = Shape;
