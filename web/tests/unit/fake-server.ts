// Replaces the HTTP transport of the page's axios client: each request is recorded and answered
// by the test's routes, with axios's own error for a status outside 200-299.
import { AxiosError, AxiosHeaders, type InternalAxiosRequestConfig } from 'axios';
import { http } from '../../src/lib/api';

export interface SeenRequest {
  method: string;
  url: string;
  headers: Record<string, unknown>;
  body: unknown;
}

type Reply = { status: number; body: unknown };
type Route = (request: SeenRequest) => Reply | Promise<Reply>;

export function installFakeServer(routes: Record<string, Route>) {
  const seen: SeenRequest[] = [];
  http.defaults.adapter = async (config: InternalAxiosRequestConfig) => {
    const url = http.getUri(config);
    const request: SeenRequest = {
      method: (config.method ?? 'get').toUpperCase(),
      url,
      headers: AxiosHeaders.from(config.headers).toJSON(),
      body: typeof config.data === 'string' ? JSON.parse(config.data) : config.data,
    };
    seen.push(request);
    const path = new URL(url).pathname;
    const route = routes[`${request.method} ${path}`];
    const { status, body } = route ? await route(request) : { status: 404, body: {} };
    const response = { data: body, status, statusText: '', headers: {}, config, request: {} };
    if (status < 200 || status > 299) {
      throw new AxiosError(
        `Request failed with status code ${status}`,
        AxiosError.ERR_BAD_RESPONSE,
        config,
        {},
        response,
      );
    }
    return response;
  };
  return seen;
}

/** True when `text` occurs in any string reachable from `value` through its own properties. */
export function holdsText(value: unknown, text: string, seen = new Set<unknown>()): boolean {
  if (typeof value === 'string') return value.includes(text);
  if (value === null || (typeof value !== 'object' && typeof value !== 'function')) return false;
  if (seen.has(value)) return false;
  seen.add(value);
  return Object.getOwnPropertyNames(value).some((key) =>
    holdsText((value as Record<string, unknown>)[key], text, seen),
  );
}
