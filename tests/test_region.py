

# --- development of a part --------------------------------------------------------------


def test_develop_of_the_active_area_is_the_whole_picture(save, sample):
    t, _ = cropped_dng(active=(2, 4, 38, 58), origin=(3, 1), size=(50, 30))
    paths = [save(t), sample("ml_kissx4_u14_ifd0.dng")]  # a camera's masked margins
    for path in paths:
        whole = dng.develop(dng.read(path))
        assert np.array_equal(dng.develop(dng.read(path, crop="active")), whole)


@pytest.mark.parametrize("kwargs", [{"crop": "default"}, {"region": (0, 0, 20, 20)}])
def test_develop_refuses_other_parts(save, kwargs):
    t, _ = cropped_dng(active=(2, 4, 38, 58), origin=(3, 1), size=(50, 30))
    with pytest.raises(ValueError, match=r"develop needs the whole image or its active area"):
        dng.develop(dng.read(save(t), **kwargs))
