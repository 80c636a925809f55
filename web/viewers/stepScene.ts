// The STEP viewer's 3D view: renderer, scene, camera, orbit controls and the
// camera moves between named views. No render loop: a frame is drawn on every
// change of the controls, a resize, a view change, an animation step or an
// edge toggle.
import {
  Box3,
  DirectionalLight,
  HemisphereLight,
  PerspectiveCamera,
  Quaternion,
  Scene,
  Sphere,
  Vector3,
  WebGLRenderer,
  type Group,
} from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';
import {
  animationProgress,
  disposeModel,
  easeInOutCubic,
  isEdges,
  viewDirection,
  viewDistance,
  type ViewName,
} from './stepModel';

export interface StepScene {
  setView(view: ViewName, animate?: boolean): void;
  setEdges(visible: boolean): void;
  /** Shows the model (replacing none) and answers its bounding box. */
  showModel(model: Group, edges: boolean): Box3;
  resize(): void;
  dispose(): void;
}

const FOV = 35;

function prefersReducedMotion(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

/** Sets up the view inside `container`; throws when no WebGL renderer can be made. */
export function createStepScene(container: HTMLElement): StepScene {
  const renderer = new WebGLRenderer({ antialias: true, alpha: true });
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  renderer.setSize(Math.max(1, container.clientWidth), Math.max(1, container.clientHeight));
  renderer.domElement.style.display = 'block';
  container.appendChild(renderer.domElement);

  const scene = new Scene();
  scene.add(new HemisphereLight(0xffffff, 0x444a55, 1.6));
  const camera = new PerspectiveCamera(FOV, 1, 0.1, 1e7);
  camera.up.set(0, 0, 1); // before the controls read it
  const light = new DirectionalLight(0xffffff, 1.8);
  light.position.set(1, 1, 2);
  camera.add(light);
  scene.add(camera);

  const controls = new OrbitControls(camera, renderer.domElement);
  controls.enableDamping = false;

  let model: Group | null = null;
  let box = new Box3();
  let frame = 0;

  const render = () => renderer.render(scene, camera);

  const cancelAnimation = () => {
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    delete container.dataset.animating;
  };

  controls.addEventListener('change', render);
  controls.addEventListener('start', cancelAnimation);

  const resize = () => {
    const width = container.clientWidth;
    const height = container.clientHeight;
    if (width <= 0 || height <= 0) return;
    renderer.setSize(width, height);
    camera.aspect = width / height;
    camera.updateProjectionMatrix();
    render();
  };
  const observer = new ResizeObserver(resize);
  observer.observe(container);

  const place = (direction: Vector3, distance: number, target: Vector3) => {
    controls.target.copy(target);
    camera.position.copy(target).addScaledVector(direction, distance);
    controls.update();
    render();
  };

  const setView = (view: ViewName, animate = true) => {
    if (box.isEmpty()) return;
    cancelAnimation();
    const target = box.getCenter(new Vector3());
    const distance = viewDistance(box.getBoundingSphere(new Sphere()).radius, FOV);
    const direction = viewDirection(view);
    camera.near = distance / 1000;
    camera.far = distance * 100;
    camera.updateProjectionMatrix();
    if (!animate || prefersReducedMotion()) {
      place(direction, distance, target);
      return;
    }
    const offset = camera.position.clone().sub(controls.target);
    const startLength = offset.length() || distance;
    const startDirection = offset.length() > 0 ? offset.normalize() : direction.clone();
    const startTarget = controls.target.clone();
    const rotation = new Quaternion().setFromUnitVectors(startDirection, direction);
    const started = performance.now();
    container.dataset.animating = 'true';
    const step = (now: number) => {
      const p = animationProgress(now - started);
      if (p >= 1) {
        frame = 0;
        place(direction, distance, target);
        delete container.dataset.animating;
        return;
      }
      const e = easeInOutCubic(p);
      const turn = new Quaternion().slerp(rotation, e);
      place(
        startDirection.clone().applyQuaternion(turn),
        startLength + (distance - startLength) * e,
        startTarget.clone().lerp(target, e),
      );
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
  };

  const setEdges = (visible: boolean) => {
    model?.traverse((object) => {
      if (isEdges(object)) object.visible = visible;
    });
    render();
  };

  return {
    setView,
    setEdges,
    showModel(next, edges) {
      model = next;
      scene.add(next);
      box = new Box3().setFromObject(next);
      resize();
      setEdges(edges);
      setView('iso', false);
      return box.clone();
    },
    resize,
    dispose() {
      cancelAnimation();
      observer.disconnect();
      controls.dispose();
      if (model) {
        scene.remove(model);
        disposeModel(model);
        model = null;
      }
      renderer.dispose();
      // Hand the context back now rather than when the canvas is collected: the browser keeps only a few.
      renderer.forceContextLoss();
      renderer.domElement.remove();
    },
  };
}
