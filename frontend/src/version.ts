// The page's own version text (splash, About screen, top bar, settings).
export const APP_VERSION = '0.1.31';
export const PRODUCT_NAME = 'Quarn';
